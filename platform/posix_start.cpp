// What a program does first on a POSIX host.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix.h"

namespace platform {

// A standard stream that is closed when the program starts would be taken
// by the first file the program opens, and the program's own text would
// land in that file.
void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace platform
