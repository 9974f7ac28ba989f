// A disk image in a host file, read and written with pread and pwrite.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fat_image.h"

namespace platform::fat {
namespace {

// Owns the descriptor and closes it when destroyed; a copy would close it twice. Each transfer
// names its own offset, so the descriptor's file position plays no part.
class FileImage : public ImageBytes {
 public:
  FileImage(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileImage() override { ::close(fd_); }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  std::uint64_t size() const override { return size_; }

  bool read(std::uint64_t offset, void* buffer, std::size_t count) override {
    // Subtracting avoids the wrap that offset + count could have. With size_ 1000 and offset 900,
    // a count of 100 passes and 101 is refused before anything is read.
    if (offset > size_ || count > size_ - offset) return fail(EINVAL);
    auto* at = static_cast<char*>(buffer);
    while (count > 0) {
      const ssize_t got = ::pread(fd_, at, count, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(errno);
      if (got == 0) return fail(EIO);  // the file was cut meanwhile
      at += got;
      offset += static_cast<std::uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool write(std::uint64_t offset, const void* buffer, std::size_t count) override {
    // Writes stay within size_ too, so they never make the image longer.
    if (offset > size_ || count > size_ - offset) return fail(EINVAL);
    const auto* at = static_cast<const char*>(buffer);
    while (count > 0) {
      const ssize_t put = ::pwrite(fd_, at, count, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail(errno);
      // Without this, a write that takes nothing would repeat forever.
      if (put == 0) return fail(ENOSPC);
      at += put;
      offset += static_cast<std::uint64_t>(put);
      count -= static_cast<std::size_t>(put);
    }
    return true;
  }

  std::string error_text() const override { return std::strerror(error_); }

 private:
  // Returns false so that a caller can record the error and leave in one statement. A later
  // success does not clear error_.
  bool fail(int error) {
    error_ = error;
    return false;
  }
  int fd_;
  std::uint64_t size_;
  int error_ = 0;
};

// Opens the image, which must be a regular file; -1 with `error` set otherwise.
int open_regular(const std::string& path, int flags, struct stat& st, std::string& error) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<ImageBytes> open_image_file(const std::string& path, bool create,
                                            std::uint64_t size, std::string& error) {
  // O_EXCL makes creation fail when the name exists, so the unlink() below is reached only for a
  // file made by this call.
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  struct stat st {};
  const int fd = open_regular(path, flags, st, error);
  if (fd < 0) return nullptr;
  std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
  if (create) {
    // Extends the empty new file to its full size; the bytes not yet written read as zeros.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return nullptr;
    }
    // st was filled before ftruncate(), when the new file's size was still 0.
    bytes = size;
  }
  return std::make_unique<FileImage>(fd, bytes);
}

std::unique_ptr<ImageBytes> open_image_for_reading(const std::string& path, std::string& error) {
  struct stat st {};
  // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer, so the regular-file test
  // can refuse it.
  const int fd = open_regular(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, st, error);
  if (fd < 0) return nullptr;
  // The descriptor is read-only: a nonempty write() within the image's range fails with EBADF.
  return std::make_unique<FileImage>(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace platform::fat
