// What a program does first on a POSIX host.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"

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

namespace platform {
namespace {

const char* memory_message = "";
int memory_status = 1;
std::atomic<bool> memory_ran_out{false};

// The first thread whose memory runs out ends the process; one that runs
// out as well meanwhile waits for that, so that the exit hooks run once
// and whole and the message is given once.
void on_memory_exhausted() {
  if (memory_ran_out.exchange(true)) {
    for (;;) pause();
  }
  run_exit_hooks_from_signal();
  if (::write(STDERR_FILENO, memory_message, std::strlen(memory_message)) < 0) {
    // Nothing is left to report it with.
  }
  _exit(memory_status);
}

}  // namespace

void end_when_memory_runs_out(const char* message, int status) {
  memory_message = message;
  memory_status = status;
  std::set_new_handler(on_memory_exhausted);
}

}  // namespace platform
