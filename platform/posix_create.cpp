// File creation, shared by the file system and the file writer: a file
// made anew, never opened through an entry that stood there, and the host
// time of a DOS time.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_internal.h"

namespace platform {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long days_from_civil(long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

}  // namespace

int create_anew(int directory, const char* name, bool replace, const FileIdentity& kept) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(directory, name, kFlags, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (!replace) return kCreateExists;
  struct stat info;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return kCreateFailed;
  if (kept.known && info.st_dev == kept.device && info.st_ino == kept.inode) {
    return kCreateProtected;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return kCreateFailed;
  }
  if (unlinkat(directory, name, 0) != 0 && errno != ENOENT) return kCreateFailed;
  return openat(directory, name, kFlags, 0666);
}

struct timespec dos_timespec(std::uint16_t time_word, std::uint16_t date_word) {
  const long days =
      days_from_civil(1980 + (date_word >> 9), (date_word >> 5) & 0x0F, date_word & 0x1F);
  const long seconds = days * 86400L + (time_word >> 11) * 3600L + ((time_word >> 5) & 0x3F) * 60L +
                       (time_word & 0x1F) * 2L;
  struct timespec time = {};
  time.tv_sec = static_cast<time_t>(seconds);
  return time;
}

}  // namespace platform
