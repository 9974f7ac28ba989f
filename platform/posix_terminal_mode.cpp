#include "platform/posix_terminal_mode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {
namespace {

// kWaiting: the program wants the terminal but does not hold it, because
// it was stopped or is in the background; a continue in the foreground
// takes it. kLent: a command has it, and the screen stays entered.
enum State : int { kFree, kHeld, kWaiting, kLent };

// Only async-signal-safe calls touch this in a handler or an exit hook:
// write(), tcgetattr(), tcsetattr(), tcgetpgrp(), getpgrp().
struct Terminal {
  volatile sig_atomic_t state = kFree;
  volatile sig_atomic_t screen_entered = 0;  // `leave` is still to be written
  volatile sig_atomic_t continued = 0;
  bool opened = false;
  int in_fd = -1;
  int out_fd = -1;
  bool has_modes = false;  // in_fd is a terminal
  bool foreground_only = false;
  void (*make_mode)(termios&) = nullptr;
  termios found{};  // the mode to give back
  termios ours{};   // the mode set, as the system holds it
  char enter[256] = {};
  std::size_t enter_length = 0;
  char leave[256] = {};
  std::size_t leave_length = 0;
};
Terminal terminal;

void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t done = ::write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR && !abort_requested()) continue;
      return;
    }
    bytes += done;
    length -= static_cast<std::size_t>(done);
  }
}

void write_bytes(const std::string& bytes) {
  write_all(terminal.out_fd, bytes.data(), bytes.size());
}

std::size_t copy_bytes(char* target, std::size_t size, const std::string& text) {
  std::size_t length = std::min(size, text.size());
  std::memcpy(target, text.data(), length);
  return length;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// Without terminal modes (the viewer on standard output) there is no
// process group to be in either.
bool in_foreground() { return !terminal.has_modes || ::tcgetpgrp(terminal.in_fd) == ::getpgrp(); }

bool mode_is_ours() {
  termios now{};
  return ::tcgetattr(terminal.in_fd, &now) == 0 && same_mode(now, terminal.ours);
}

// Saves the mode the terminal has, sets the program's own and enters the
// screen when it is not entered. With kDiscarded the input not yet read is
// thrown away in the same call that sets the mode (TCSAFLUSH), before the
// mode changes: a key, or a Ctrl-Z, that comes once the program's mode is
// set is kept, which a flush after the change could not promise.
void take_now(TypedAhead typed_ahead) {
  if (terminal.has_modes && ::tcgetattr(terminal.in_fd, &terminal.found) == 0) {
    termios mode = terminal.found;
    terminal.make_mode(mode);
    ::tcsetattr(terminal.in_fd, typed_ahead == TypedAhead::kDiscarded ? TCSAFLUSH : TCSADRAIN,
                &mode);
    if (::tcgetattr(terminal.in_fd, &terminal.ours) != 0) terminal.ours = mode;
  }
  if (!terminal.screen_entered) {
    write_all(terminal.out_fd, terminal.enter, terminal.enter_length);
    terminal.screen_entered = terminal.enter_length > 0;
  }
  terminal.state = kHeld;
}

// Gives the terminal back as it was found, unless someone else has it now:
// another process group in the foreground, or a mode set since by another
// program (a pager started beside this one saved our mode and sets it
// again when it ends; restoring under it would spoil its own).
void give_back_now(State next) {
  int saved_errno = errno;
  State was = static_cast<State>(terminal.state);
  if ((was == kHeld || was == kLent) && in_foreground()) {
    if (terminal.screen_entered) {
      write_all(terminal.out_fd, terminal.leave, terminal.leave_length);
      terminal.screen_entered = 0;
    }
    if (was == kHeld && terminal.has_modes && mode_is_ours()) {
      ::tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.found);
    }
  }
  terminal.state = next;
  errno = saved_errno;
}

void give_back_at_exit() { give_back_now(kFree); }

// The program's own changes of the terminal run with the stop and the
// continue held back, so that their handlers never see half of one.
class StopsHeldBack {
 public:
  StopsHeldBack() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopsHeldBack() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  StopsHeldBack(const StopsHeldBack&) = delete;
  StopsHeldBack& operator=(const StopsHeldBack&) = delete;

 private:
  sigset_t before_;
};

// A stop (Ctrl-Z, kill -TSTP) gives the terminal back first, so that the
// shell finds it in its own mode; a command that has it keeps it.
void on_stop(int) {
  int saved_errno = errno;
  if (terminal.state == kHeld) give_back_now(kWaiting);
  set_handler(SIGTSTP, SIG_DFL, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Running again; on_continue has run.
  set_handler(SIGTSTP, on_stop, SA_RESTART);
  errno = saved_errno;
}

// The continue takes the terminal again in the mode the shell has now,
// but only in the foreground: `bg` leaves it to the shell. After a stop
// that could not be handled (SIGSTOP) the shell may have set its own mode
// meanwhile, which the program then saves in place of the one it found.
void on_continue(int) {
  int saved_errno = errno;
  bool foreground = in_foreground();
  if (terminal.state == kWaiting && foreground) {
    take_now(TypedAhead::kKept);
    terminal.continued = 1;
  } else if (terminal.state == kHeld && foreground) {
    if (terminal.has_modes && !mode_is_ours()) take_now(TypedAhead::kKept);
    terminal.continued = 1;
  }
  errno = saved_errno;
}

}  // namespace

void terminal_open(const TerminalSetup& setup) {
  if (terminal.opened) return;
  terminal.opened = true;
  terminal.in_fd = setup.in_fd;
  terminal.out_fd = setup.out_fd;
  terminal.make_mode = setup.make_mode;
  terminal.foreground_only = setup.foreground_only;
  termios mode{};
  terminal.has_modes = ::isatty(setup.in_fd) == 1 && ::tcgetattr(setup.in_fd, &mode) == 0;
  terminal.enter_length = copy_bytes(terminal.enter, sizeof terminal.enter, setup.enter);
  terminal.leave_length = copy_bytes(terminal.leave, sizeof terminal.leave, setup.leave);
  at_every_exit(give_back_at_exit);
  set_handler(SIGTSTP, on_stop, SA_RESTART);
  set_handler(SIGCONT, on_continue, SA_RESTART);
}

bool terminal_take(TypedAhead typed_ahead) {
  if (!terminal.opened) return false;
  StopsHeldBack held_back;
  if (terminal.state == kHeld) return true;
  if (terminal.state == kLent) return false;
  if (terminal.foreground_only && !in_foreground()) {
    terminal.state = kWaiting;
    return false;
  }
  take_now(typed_ahead);
  return true;
}

void terminal_give_back() {
  StopsHeldBack held_back;
  give_back_now(kFree);
}

void terminal_lend(const std::string& bytes) {
  StopsHeldBack held_back;
  if (terminal.state != kHeld) return;
  write_bytes(bytes);
  if (terminal.has_modes && mode_is_ours()) {
    ::tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.found);
  }
  terminal.state = kLent;
}

bool terminal_take_back(const std::string& bytes) {
  StopsHeldBack held_back;
  if (terminal.state != kLent) return false;
  if (terminal.has_modes) ::tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.ours);
  write_bytes(bytes);
  terminal.state = kHeld;
  return true;
}

bool terminal_held() { return terminal.state == kHeld; }

bool terminal_continued() {
  if (!terminal.continued) return false;
  terminal.continued = 0;
  return true;
}

}  // namespace platform
