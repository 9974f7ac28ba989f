// The walk: the DOS current directory as a directory descriptor, entered
// one component at a time and held by handle.
#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_file_system.h"
#include "platform/posix_internal.h"

namespace platform {

std::string dos_to_host(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string host(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::size_t PosixFileSystem::spare_handles() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  // Descriptors are given lowest first, so the lowest free one is about
  // how many are open.
  const int lowest = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return 0;
  ::close(lowest);
  const rlim_t open = static_cast<rlim_t>(lowest);
  return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur - open) : 0;
}

Handle PosixFileSystem::hold_current_dir() {
  int fd = openat(cwd_fd_, ".", kDirectoryOpenFlags);
  if (fd < 0) return fail();
  adopt(fd).directory_path = cwd_host_;
  return fd;
}

bool PosixFileSystem::return_to_dir(Handle directory) {
  HandleState* state = find(directory);
  if (state == nullptr) return false;
  int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || ::fchdir(directory) != 0) {
    last_errno_ = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
  cwd_fd_ = fd;
  cwd_host_ = state->directory_path;
  return true;
}

bool PosixFileSystem::make_dir(const std::string& name) {
  const std::string host = dos_to_host(name);
  if (mkdirat(cwd_fd_, host.c_str(), 0777) != 0) {
    last_errno_ = errno;
    // A symbolic link where the directory goes (planted, or put in place
    // of the directory during the run) is told as such, as creating a file
    // tells it, rather than as only something that exists.
    struct stat info;
    if (last_errno_ == EEXIST && fstatat(cwd_fd_, host.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      last_errno_ = ELOOP;
    }
    return false;
  }
  return true;
}

bool PosixFileSystem::change_dir(const std::string& path) {
  std::string host = host_path(path);
  const bool single_component = !host.empty() && host.find('/') == std::string::npos;
  int fd = single_component ? openat(cwd_fd_, host.c_str(), kDirectoryOpenFlags | O_NOFOLLOW)
                            : openat(cwd_fd_, host.c_str(), kDirectoryOpenFlags);
  if (fd < 0) {
    last_errno_ = errno;
    return false;
  }
  if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
  cwd_fd_ = fd;
  if (!host.empty() && host[0] == '/') {
    cwd_host_ = host;
  } else {
    if (cwd_host_.empty() || cwd_host_.back() != '/') cwd_host_ += '/';
    cwd_host_ += host;
  }
  return true;
}

// The directory is told from what stands there first; a symbolic link put
// in its place meanwhile gets the time itself, and nothing it leads to.
bool PosixFileSystem::set_dir_time(const std::string& name, std::uint16_t time_word,
                                   std::uint16_t date_word) {
  const std::string host = dos_to_host(name);
  struct stat info;
  if (fstatat(cwd_fd_, host.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    last_errno_ = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    last_errno_ = ENOTDIR;
    return false;
  }
  struct timespec times[2];
  times[0] = dos_timespec(time_word, date_word);
  times[1] = times[0];
  if (utimensat(cwd_fd_, host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    last_errno_ = errno;
    return false;
  }
  return true;
}

std::string PosixFileSystem::current_dir() {
  std::string dos = "C:";
  dos += cwd_host_;
  for (std::size_t i = 2; i < dos.size(); ++i) {
    if (dos[i] == '/') dos[i] = '\\';
  }
  if (dos.size() == 2) dos += '\\';
  reported_dos_ = dos;
  reported_host_ = cwd_host_;
  return dos;
}

std::string PosixFileSystem::host_path(const std::string& dos) const {
  if (!reported_dos_.empty() && dos == reported_dos_) return reported_host_;
  return dos_to_host(dos);
}

}  // namespace platform
