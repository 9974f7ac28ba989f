// /bin/sh -c, run the way system() runs it, with the terminal lent to the
// command for the time it runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix.h"
#include "platform/posix_console.h"
#include "platform/posix_terminal.h"

namespace platform {
namespace {

// The command running now, for the exit hooks: a signal that ends the
// program ends the command with it, rather than leave it on a terminal
// that is no longer lent to it. When the program leads its process group
// (a job of its own, as a shell with job control starts it), the command
// and all it started are in that group and get the SIGTERM; otherwise
// only the shell that runs the command gets it, since the group may hold
// the program's own parent.
volatile sig_atomic_t running_command = 0;

void end_running_command() {
  pid_t command = running_command;
  if (command <= 0) return;
  if (::getpgrp() == ::getpid()) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::kill(0, SIGTERM);
  } else {
    ::kill(command, SIGTERM);
  }
  ::kill(command, SIGCONT);
}

class PosixShell final : public Shell {
 public:
  // While the command runs, SIGINT and SIGQUIT are ignored here and
  // SIGCHLD is held back, so that Ctrl-C reaches the command alone and the
  // status is ours to collect. The child starts with the dispositions and
  // mask the program had.
  int run(const std::string& command_line) override {
    struct sigaction ignore {
    }, old_interrupt{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t child_mask, old_mask;
    sigemptyset(&child_mask);
    sigaddset(&child_mask, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_mask, &old_mask);
    ::sigaction(SIGINT, &ignore, &old_interrupt);
    ::sigaction(SIGQUIT, &ignore, &old_quit);

    static bool hooked = false;
    if (!hooked) {
      at_every_exit(end_running_command);
      hooked = true;
    }
    terminal_lend();
    pid_t child = ::fork();
    if (child == 0) {
      ::sigaction(SIGINT, &old_interrupt, nullptr);
      ::sigaction(SIGQUIT, &old_quit, nullptr);
      ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
      ::execl("/bin/sh", "sh", "-c", command_line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    if (child > 0) {
      running_command = child;
      int wait_status = 0;
      pid_t done;
      do {
        done = ::waitpid(child, &wait_status, 0);
      } while (done < 0 && errno == EINTR);
      running_command = 0;
      if (done == child && WIFEXITED(wait_status)) status = WEXITSTATUS(wait_status);
    }
    terminal_take_back();

    ::sigaction(SIGINT, &old_interrupt, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return status;
  }
};

}  // namespace

Shell& posix_shell() {
  static PosixShell shell;
  return shell;
}

}  // namespace platform
