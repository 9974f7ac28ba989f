// The files by handle: opening, writing, times and closing.
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_file_system.h"

namespace platform {

PosixFileSystem::PosixFileSystem() {
  std::vector<char> buffer(4096);
  // The buffer doubles (4096, 8192, ...) for as long as getcwd says the path does not fit; another
  // error ends the loop at once.
  while (getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  cwd_host_ = buffer.data();
}

// A handle is the descriptor's own number, so the table's index is what gets closed. AT_FDCWD is a
// marker and no descriptor, hence the test before closing cwd_fd_.
PosixFileSystem::~PosixFileSystem() {
  for (std::size_t fd = 0; fd < handles_.size(); ++fd) {
    if (handles_[fd].open) close(static_cast<Handle>(fd));
  }
  if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
  if (null_fd_ >= 0) ::close(null_fd_);
}

Handle PosixFileSystem::open_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  return adopt_for_reading(fd);
}

// A descriptor of its own, so that closing the archive leaves standard
// input open.
Handle PosixFileSystem::open_standard_input() {
  // The copy gets a number of 3 or more, clear of the standard streams, but shares its file offset
  // with descriptor 0: what is read through one is gone for the other.
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return fail();
  return adopt_for_reading(fd);
}

Handle PosixFileSystem::adopt_for_reading(int fd) {
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  // A directory opens on a POSIX host, but it is no file to read.
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    last_errno_ = EISDIR;
    return kNoHandle;
  }
  // Only a descriptor that is kept enters the table. When fstat failed, the file counts as neither
  // device nor regular, and its size stays 0.
  HandleState& state = adopt(fd);
  state.is_char_device = known && S_ISCHR(info.st_mode);
  state.is_regular = known && S_ISREG(info.st_mode);
  state.size_at_open = state.is_regular ? static_cast<std::uint64_t>(info.st_size) : 0;
  state.buffer.resize(kReadAhead);
  return fd;
}

Handle PosixFileSystem::create_file(const std::string& name) {
  // A regular file of that name is unlinked and made anew, so other hard links to the old one keep
  // their contents. The file last opened by create_text() is refused, by device and inode and
  // under whatever name.
  const int fd = create_anew(cwd_fd_, dos_to_host(name).c_str(), true, map_file_);
  if (fd == kCreateProtected) {
    last_errno_ = EEXIST;
    return kProtectedFile;
  }
  if (fd < 0) return fail();
  adopt(fd);
  return fd;
}

bool PosixFileSystem::remove_file(const std::string& name) {
  if (unlinkat(cwd_fd_, dos_to_host(name).c_str(), 0) == 0) return true;
  last_errno_ = errno;
  return false;
}

// A failure after some bytes went out gives the short count, with the error left in last_errno_:
// of 10000 bytes, 4096 written and then a full disk give 4096. Only a failure before the first
// byte gives -1.
long PosixFileSystem::write(Handle handle, const void* buffer, std::size_t count) {
  if (refuse_when_aborted()) return -1;
  HandleState* state = find(handle);
  if (state == nullptr) return fail();
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(handle, in + done, count - done);
    // An interrupted write is taken up again until an abort is requested; from then on EINTR
    // counts as a failure, so that the run can end.
    if (put < 0 && errno == EINTR && !abort_requested()) continue;
    if (put < 0) {
      last_errno_ = errno;
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<long>(done);
}

bool PosixFileSystem::seek_write(Handle handle, std::uint64_t offset) {
  if (!fits_off_t(handle, offset)) return false;
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    last_errno_ = errno;
    return false;
  }
  return true;
}

bool PosixFileSystem::set_size(Handle handle, std::uint64_t size) {
  if (!fits_off_t(handle, size)) return false;
  while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR && !abort_requested()) continue;
    last_errno_ = errno;
    return false;
  }
  return true;
}

// The slot is reset before the descriptor is closed, since the system may give the same number to
// the next file opened. Times still pending are dropped here; close_file() is what applies them.
void PosixFileSystem::close(Handle handle) {
  HandleState* state = find(handle);
  if (state == nullptr) return;
  *state = HandleState();
  ::close(handle);
}

bool PosixFileSystem::close_file(Handle handle) {
  HandleState* state = find(handle);
  if (state == nullptr) return false;
  bool timed = true;
  // The times are set last, because a write after them would move the modification time to the
  // present. False means that they could not be set or the handle is unknown; a known handle is
  // closed either way.
  if (state->time_set && futimens(handle, state->times) != 0) {
    last_errno_ = errno;
    timed = false;
  }
  close(handle);
  return timed;
}

bool PosixFileSystem::set_file_time(Handle handle, std::uint16_t time_word,
                                    std::uint16_t date_word) {
  HandleState* state = find(handle);
  if (state == nullptr) {
    last_errno_ = EBADF;
    return false;
  }
  // Only noted here, for access and modification alike. The words count as UTC: date 0x0021 and
  // time 0x6000 are 1980-01-01 12:00, 315576000 seconds.
  state->times[0] = dos_timespec(time_word, date_word);
  state->times[1] = state->times[0];
  state->time_set = true;
  return true;
}

std::unique_ptr<TextWriter> PosixFileSystem::create_text(const std::string& path) {
  // Opened for reading too, so that what was written can be read back.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    last_errno_ = errno;
    return nullptr;
  }
  struct stat info;
  // Noted so that create_file() can tell this file from the ones it may replace; device and inode
  // count only while `known` is true.
  map_file_.known = fstat(fd, &info) == 0;
  map_file_.device = info.st_dev;
  map_file_.inode = info.st_ino;
  return make_map_writer(fd, map_file_.known && S_ISREG(info.st_mode));
}

// Links are followed, so two names of one file match; a path that cannot be examined matches
// nothing.
bool PosixFileSystem::same_file(const std::string& path, const std::string& other) {
  struct stat first, second;
  return stat(path.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool PosixFileSystem::is_standard_input(const std::string& path) {
  struct stat first, second;
  return stat(path.c_str(), &first) == 0 && fstat(STDIN_FILENO, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool PosixFileSystem::is_terminal(const std::string& path) {
  struct stat info;
  // The type is tested first, so that a FIFO or a regular file is never opened just to ask.
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  // Opened without becoming the controlling terminal and without waiting
  // for a carrier, only to ask.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

bool PosixFileSystem::standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// Successful calls here do not reset last_errno_, so the text is meaningful only right after a
// failure.
std::string PosixFileSystem::error_text() {
  if (last_errno_ == 0) return "Unknown error";
  return std::strerror(last_errno_);
}

// Bytes already obtained are reported first and the error is kept in the handle's state; with none
// obtained the failure shows at once.
long PosixFileSystem::keep_failure(HandleState& state, std::uint64_t done) {
  if (done == 0) return -1;
  state.pending_errno = last_errno_;
  return static_cast<long>(done);
}

bool PosixFileSystem::fits_off_t(Handle handle, std::uint64_t offset) {
  if (find(handle) == nullptr) {
    last_errno_ = EBADF;
    return false;
  }
  // A larger offset would turn negative in the cast to off_t, so it is refused as EFBIG before any
  // system call.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    last_errno_ = EFBIG;
    return false;
  }
  return true;
}

HandleState& PosixFileSystem::adopt(int fd) {
  // Descriptor 7 needs a table of 8 slots. The slot is then cleared, so that nothing of an earlier
  // file with the same number remains.
  if (static_cast<std::size_t>(fd) >= handles_.size()) handles_.resize(fd + 1);
  handles_[fd] = HandleState();
  handles_[fd].open = true;
  return handles_[fd];
}

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

FileSystem& posix_file_system() {
  static PosixFileSystem file_system;
  // A static, so the hook is registered once however often this is called; at_every_exit() takes
  // only four.
  static const bool hooked = (at_every_exit(write_out_map_from_signal), true);
  (void)hooked;
  return file_system;
}

}  // namespace platform
