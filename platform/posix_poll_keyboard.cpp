// The extractor's keyboard on a POSIX host: the controlling terminal,
// polled without waiting, with interrupts counting as a key press.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {
namespace {

// Written by the signal handlers, read by the keyboard.
volatile std::sig_atomic_t interrupt_signal = 0;
// Set when the terminal may have input: by SIGIO where the terminal sends
// it, so that polling once per member costs no system call while no key is
// pressed. Set from the start, for keys typed ahead.
volatile std::sig_atomic_t input_signalled = 1;

struct TerminalMode {
  int fd = -1;
  bool changed = false;
  struct termios saved = {};
};

TerminalMode terminal;

void restore_terminal() {
  if (terminal.changed) tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}

volatile std::sig_atomic_t interrupt_count = 0;

void install_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The first interrupt asks for the orderly end; the second makes reads and
// writes fail, so that the run ends at once through its failure exit; a
// third gives the terminal back and ends the process there and then. The
// handler restarts no system call, so that a read blocked on a pipe sees
// the second; the platform's own loops take up what the first interrupted.
// A second interrupt that comes just before a blocking call is entered
// would find nothing to interrupt: an alarm then comes back every second
// until that call, too, has failed.
void on_alarm(int) { alarm(1); }

void on_interrupt(int signal_number) {
  if (interrupt_count == 0) {
    interrupt_signal = signal_number;
    interrupt_count = 1;
    return;
  }
  if (interrupt_count == 1) {
    interrupt_count = 2;
    alarm(1);
    return;
  }
  run_exit_hooks_from_signal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void on_input(int) { input_signalled = 1; }

void on_fatal_signal(int signal_number) {
  run_exit_hooks_from_signal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class PollKeyboard : public Keyboard {
 public:
  PollKeyboard() {
    for (int interrupt : kInterrupts) install_handler(interrupt, on_interrupt, 0);
    install_handler(SIGALRM, on_alarm, 0);
    install_handler(SIGPIPE, on_fatal_signal, SA_RESTART);
    install_handler(SIGQUIT, on_fatal_signal, SA_RESTART);

    int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A job in the background must not take the terminal from the
    // foreground one: it would be stopped, and it would steal keys.
    if (!isatty(fd) || tcgetpgrp(fd) != getpgrp() ||
        tcgetattr(fd, &terminal.saved) != 0) {
      ::close(fd);
      return;
    }
    struct termios raw = terminal.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    terminal.fd = fd;
    at_every_exit(restore_terminal);
    if (tcsetattr(fd, TCSANOW, &raw) == 0) terminal.changed = true;
#ifdef O_ASYNC
    install_handler(SIGIO, on_input, SA_RESTART);
    const int flags = fcntl(fd, F_GETFL);
    signalled_input_ = flags != -1 && fcntl(fd, F_SETOWN, getpid()) == 0 &&
                       fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
#endif
  }

  bool key_waiting() override {
    if (interrupt_signal != 0) return true;
    if (terminal.fd < 0) return false;
    if (signalled_input_) {
      if (input_signalled == 0) return false;
      // Cleared before the poll: input that comes after it signals again.
      input_signalled = 0;
    }
    struct pollfd poll_fd = {terminal.fd, POLLIN, 0};
    const bool waiting = poll(&poll_fd, 1, 0) > 0 && (poll_fd.revents & POLLIN) != 0;
    if (waiting) input_signalled = 1;
    return waiting;
  }

  int read_key() override {
    if (interrupt_signal != 0) return 3;
    if (terminal.fd < 0) return 0;
    for (;;) {
      unsigned char key = 0;
      ssize_t got = ::read(terminal.fd, &key, 1);
      if (got == 1) return key;
      if (got < 0 && errno != EAGAIN && errno != EINTR) return 0;
      struct pollfd poll_fd = {terminal.fd, POLLIN, 0};
      poll(&poll_fd, 1, -1);
      if (interrupt_signal != 0) return 3;
    }
  }

 private:
  bool signalled_input_ = false;  // the terminal sends SIGIO on input
};

}  // namespace

bool abort_requested() { return interrupt_count >= 2; }

Keyboard& posix_poll_keyboard() {
  static PollKeyboard keyboard;
  return keyboard;
}

}  // namespace platform
