// The tree read for an archive, by directory descriptors: every component
// is opened with O_NOFOLLOW from the descriptor of its directory, so that
// nothing behind a symbolic link is reached, and a file is opened with
// O_NONBLOCK and taken only when it is a regular one.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fat_tree_files.h"
#include "platform/posix.h"
#include "platform/posix_internal.h"
#include "platform/tree_files.h"

namespace platform {
namespace {

// The path of the file that create_beside() made and commit() has not yet
// put in place, for the exit hook that removes it; empty while none is.
char pending_path[PATH_MAX + 32];

void remove_pending_file() {
  if (pending_path[0] != '\0') {
    unlink(pending_path);
    pending_path[0] = '\0';
  }
}

FileId file_id_of(const struct stat& info) {
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void fill_entry(const struct stat& info, TreeEntry& entry) {
  if (S_ISREG(info.st_mode)) {
    entry.kind = EntryKind::kFile;
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = EntryKind::kSymbolicLink;
  } else {
    entry.kind = EntryKind::kOther;
  }
  entry.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  entry.mtime = static_cast<std::int64_t>(info.st_mtime);
  entry.device = static_cast<std::uint64_t>(info.st_dev);
  entry.inode = static_cast<std::uint64_t>(info.st_ino);
}

class PosixTreeFiles final : public TreeFiles {
 public:
  Handle open_root(const std::string& path) override {
    return keep(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  Handle open_dir(Handle directory, const std::string& name) override {
    return keep(openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  bool list_dir(Handle directory, std::vector<TreeEntry>& entries) override {
    entries.clear();
    // fdopendir() takes the descriptor it is given; the caller keeps its own.
    const int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failed();
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return failed();
    }
    rewinddir(listing);
    struct stat own;
    if (fstat(directory, &own) != 0) {
      closedir(listing);
      return failed();
    }
    for (;;) {
      errno = 0;
      const struct dirent* found = readdir(listing);
      if (found == nullptr) break;
      const char* name = found->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // What the listing tells of an entry that is no directory is enough
      // (a file's size and time come when it is opened): a file system
      // that tells nothing, and a directory, whose time is wanted and which
      // may be another file system's mount point, are asked.
      if (found->d_type != DT_UNKNOWN && found->d_type != DT_DIR) {
        TreeEntry entry;
        entry.name = name;
        entry.kind = found->d_type == DT_REG   ? EntryKind::kFile
                     : found->d_type == DT_LNK ? EntryKind::kSymbolicLink
                                               : EntryKind::kOther;
        entry.device = static_cast<std::uint64_t>(own.st_dev);
        entry.inode = static_cast<std::uint64_t>(found->d_ino);
        entries.push_back(std::move(entry));
        continue;
      }
      struct stat info;
      if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed.
        if (errno == ENOENT) continue;
        closedir(listing);
        return failed();
      }
      TreeEntry entry;
      entry.name = name;
      fill_entry(info, entry);
      entries.push_back(std::move(entry));
    }
    const int error = errno;
    closedir(listing);
    if (error != 0) {
      last_errno_ = error;
      return false;
    }
    return true;
  }

  bool describe(Handle handle, TreeEntry& entry) override {
    struct stat info;
    if (fstat(handle, &info) != 0) return failed();
    fill_entry(info, entry);
    return true;
  }

  Handle open_file(Handle directory, const std::string& name, TreeEntry& entry) override {
    const int fd = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return keep(fd);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      last_errno_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      return kNoHandle;
    }
    entry.name = name;
    fill_entry(info, entry);
    return fd;
  }

  long read(Handle file, void* buffer, std::size_t count) override {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count) {
      const ssize_t got = ::read(file, out + done, count - done);
      if (got < 0) {
        if (errno == EINTR && !abort_requested()) continue;
        last_errno_ = errno;
        return -1;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }

  void close(Handle handle) override {
    if (handle >= 0) ::close(handle);
  }

  FileId file_id(const std::string& path) override {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return FileId{};
    return file_id_of(info);
  }

  Handle create_beside(const std::string& path, FileId& id) override {
    if (path.size() > PATH_MAX) {
      last_errno_ = ENAMETOOLONG;
      return kNoHandle;
    }
    static const bool hooked = (at_every_exit(remove_pending_file), true);
    (void)hooked;
    std::string temporary = path + ".kippa-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return keep(fd);
    std::snprintf(pending_path, sizeof pending_path, "%s", temporary.c_str());
    // mkostemp() makes the file 0600; an archive gets what a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    struct stat info;
    id = fstat(fd, &info) == 0 ? file_id_of(info) : FileId{};
    return fd;
  }

  Handle standard_output() override { return STDOUT_FILENO; }
  bool standard_output_is_terminal() override { return isatty(STDOUT_FILENO) == 1; }

  bool write(Handle file, const void* buffer, std::size_t count) override {
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
      const ssize_t put = ::write(file, in, count);
      if (put < 0) {
        if (errno == EINTR && !abort_requested()) continue;
        last_errno_ = errno;
        return false;
      }
      in += put;
      count -= static_cast<std::size_t>(put);
    }
    return true;
  }

  bool commit(Handle file, const std::string& path) override {
    const bool closed = ::close(file) == 0;
    if (!closed) last_errno_ = errno;
    if (!closed || rename(pending_path, path.c_str()) != 0) {
      if (closed) last_errno_ = errno;
      remove_pending_file();
      return false;
    }
    pending_path[0] = '\0';
    return true;
  }

  void abandon(Handle file) override {
    ::close(file);
    remove_pending_file();
  }

  std::string error_text() override {
    if (last_errno_ == 0) return "Unknown error";
    return std::strerror(last_errno_);
  }

  std::unique_ptr<TreeFiles> open_image(const std::string& path, std::string& error,
                                        bool& no_fat) override {
    no_fat = false;
    std::string why;
    std::unique_ptr<fat::ImageBytes> image = fat::open_image_for_reading(path, why);
    if (!image) {
      error = "cannot be opened: " + why;
      return nullptr;
    }
    std::unique_ptr<fat::Volume> volume = fat::Volume::open(*image, error);
    if (!volume) {
      no_fat = true;
      return nullptr;
    }
    return make_fat_tree_files(*this, std::move(image), std::move(volume));
  }

 private:
  Handle keep(int fd) {
    if (fd < 0) {
      last_errno_ = errno;
      return kNoHandle;
    }
    return fd;
  }

  bool failed() {
    last_errno_ = errno;
    return false;
  }

  int last_errno_ = 0;
};

}  // namespace

TreeFiles& posix_tree_files() {
  static PosixTreeFiles tree_files;
  return tree_files;
}

}  // namespace platform
