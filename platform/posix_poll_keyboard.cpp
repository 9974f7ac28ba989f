// The extractor's keyboard on a POSIX host: the controlling terminal,
// polled without waiting, with the signals that ask the run to end
// counting as a key press.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"
#include "platform/posix_terminal_mode.h"

namespace platform {
namespace {

// Written by the signal handlers, read by the keyboard.
volatile std::sig_atomic_t interrupt_signal = 0;
volatile std::sig_atomic_t interrupt_count = 0;
// Set when the terminal may have input: by SIGIO where the terminal sends
// it, so that polling once per member costs no system call while no key is
// pressed. Set from the start for the first poll.
volatile std::sig_atomic_t input_signalled = 1;
// The text of the first interrupt, in two buffers: the main thread fills
// the one not in use and then makes it the one in use, so that a handler
// (which runs on the main thread: every other thread blocks the signals)
// never sees a text half made.
std::string interrupt_texts[2];
volatile std::sig_atomic_t interrupt_text_in_use = 0;

void write_interrupt_text() {
  const std::string& text = interrupt_texts[interrupt_text_in_use];
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t done = ::write(STDERR_FILENO, next, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    next += done;
    left -= static_cast<std::size_t>(done);
  }
}

// The first interrupt asks for the orderly end; the second makes reads and
// writes fail, so that the run ends at once through its failure exit; a
// third gives the terminal back and ends the process by that signal there
// and then. The handler restarts no system call, so that a read blocked
// on a pipe sees the second; the platform's own loops take up what the
// first interrupted. A second interrupt that comes just before a blocking
// call is entered would find nothing to interrupt: an alarm then comes
// back every second until that call, too, has failed.
// Not instrumented by AddressSanitizer, as on_fault (posix_signals.cpp).
__attribute__((no_sanitize_address)) void on_interrupt(int signal_number) {
  if (interrupt_count == 0) {
    interrupt_signal = signal_number;
    interrupt_count = 1;
    const int saved_errno = errno;
    erase_progress_from_signal();
    write_interrupt_text();
    errno = saved_errno;
    return;
  }
  if (interrupt_count == 1) {
    interrupt_count = 2;
    alarm(1);
    return;
  }
  die_by_signal(signal_number);
}

void on_ending_signal(int signal_number, siginfo_t*, void*) { on_interrupt(signal_number); }

// The alarm of the second interrupt comes from the system; one sent by
// another process is an interrupt like any other.
void on_alarm(int signal_number, siginfo_t* info, void*) {
  if (interrupt_count >= 2 && !sent_by_a_process(info)) {
    alarm(1);
    return;
  }
  on_interrupt(signal_number);
}

void on_input(int signal_number, siginfo_t* info, void*) {
  if (sent_by_a_process(info)) {
    on_interrupt(signal_number);
    return;
  }
  input_signalled = 1;
}

void set_interrupt_handler(int signal_number) {
  if (signal_number == SIGPIPE || signal_number == SIGXFSZ) return;
  if (signal_number == SIGALRM) {
    set_handler(signal_number, on_alarm, 0);
  } else if (signal_number == SIGIO) {
    set_handler(signal_number, on_input, SA_RESTART);
  } else {
    set_handler(signal_number, on_ending_signal, 0);
  }
}

// Keys count one by one, without echo; Ctrl-C and Ctrl-Z keep their
// signals.
void make_key_mode(termios& mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
}

class PollKeyboard : public Keyboard {
 public:
  // A closed pipe or the file-size limit makes writes fail (EPIPE,
  // EFBIG) for the run to report, rather than end the process with the
  // map half written.
  PollKeyboard() {
    set_handler(SIGPIPE, SIG_IGN, 0);
    set_handler(SIGXFSZ, SIG_IGN, 0);
    for_each_ending_signal(set_interrupt_handler);
    handle_fault_signals();

    int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    termios mode{};
    // The walk over every process is made only where there is a terminal
    // to leave alone.
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0 || (output_to_a_pipe() && shares_its_job())) {
      ::close(fd);
      return;
    }
    fd_ = fd;
    TerminalSetup setup;
    setup.in_fd = fd;
    setup.out_fd = fd;
    setup.make_mode = make_key_mode;
    setup.foreground_only = true;
    terminal_open(setup);
    // Only a key pressed once the run has begun ends it; the keys typed
    // ahead stay for the shell, and so does the key that stops the run.
    terminal_take(TypedAhead::kKept);
    typed_ahead_ = pending_keys();
#ifdef O_ASYNC
    const int flags = fcntl(fd, F_GETFL);
    signalled_input_ = flags != -1 && fcntl(fd, F_SETOWN, getpid()) == 0 &&
                       fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
#endif
  }

  bool key_waiting() override {
    if (interrupt_signal != 0) return true;
    // In the background the terminal is the foreground job's, and a read
    // would stop the run. A shell's `fg` sends no continue to a job that
    // runs in the background, so the run takes the terminal as soon as it
    // finds itself in the foreground.
    if (fd_ < 0) return false;
    if (!terminal_held()) {
      if (!terminal_take()) return false;
      typed_ahead_ = pending_keys();
    }
    if (signalled_input_) {
      if (input_signalled == 0) return false;
      // Cleared before the poll: input that comes after it signals again.
      input_signalled = 0;
    }
    const bool waiting = pending_keys() > typed_ahead_;
    if (waiting) input_signalled = 1;
    return waiting;
  }

  int read_key() override {
    if (interrupt_signal != 0) return 3;
    if (fd_ < 0 || !terminal_held()) return 0;
    for (;;) {
      unsigned char key = 0;
      ssize_t got = ::read(fd_, &key, 1);
      if (got == 1) return key;
      if (got < 0 && errno != EAGAIN && errno != EINTR) return 0;
      struct pollfd poll_fd = {fd_, POLLIN, 0};
      poll(&poll_fd, 1, -1);
      if (interrupt_signal != 0) return 3;
    }
  }

  int interrupting_signal() const override { return interrupt_signal; }

  bool abort_requested() const override { return platform::abort_requested(); }

  void set_interrupt_text(std::string_view text) override {
    const int unused = 1 - interrupt_text_in_use;
    interrupt_texts[unused].assign(text);
    std::atomic_signal_fence(std::memory_order_release);
    interrupt_text_in_use = unused;
  }

  // SIGIO is better known than its other name, SIGPOLL; the real-time
  // signals are counted from SIGRTMIN, whose number the C library sets.
  std::string signal_name(int signal_number) const override {
    if (signal_number == SIGIO) return "SIGIO";
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
      const int above = signal_number - SIGRTMIN;
      return above == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(above);
    }
    const char* abbreviation = sigabbrev_np(signal_number);
    if (abbreviation == nullptr) return Keyboard::signal_name(signal_number);
    return std::string("SIG") + abbreviation;
  }

 private:
  // The bytes waiting on the terminal, which a key pressed adds to and
  // nothing here takes away; where the terminal cannot count them, 1 when
  // any is waiting.
  int pending_keys() const {
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) == 0) return count;
    struct pollfd poll_fd = {fd_, POLLIN, 0};
    return poll(&poll_fd, 1, 0) > 0 && (poll_fd.revents & POLLIN) != 0 ? 1 : 0;
  }

  int fd_ = -1;
  int typed_ahead_ = 0;           // the bytes waiting when the run took the terminal
  bool signalled_input_ = false;  // the terminal sends SIGIO on input
};

}  // namespace

// A pager that reads the run's output from a pipe starts beside the run,
// in the same job, and takes the terminal for itself: it would save the
// run's mode as the one to restore when it ends, and lose its keys to the
// run. So the run leaves the terminal alone when an output goes to a pipe
// and another process shares its process group (its job).
bool output_to_a_pipe() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status;
    if (::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
      return true;
    }
  }
  return false;
}

// True when another process is in this one's process group, as the
// system's list of processes (/proc/<pid>/stat) says; without that list
// the run takes itself for alone.
bool shares_its_job() {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return false;
  const pid_t self = ::getpid();
  const pid_t group = ::getpgrp();
  bool shared = false;
  while (!shared) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) continue;
    stat[got] = '\0';
    // The command name in parentheses may hold anything; after it come
    // the state, the parent and the process group.
    const char* after_name = std::strrchr(stat, ')');
    long process_group = 0;
    if (after_name != nullptr && std::sscanf(after_name + 1, " %*c %*d %ld", &process_group) == 1 &&
        process_group == group) {
      shared = true;
    }
  }
  ::closedir(processes);
  return shared;
}

bool abort_requested() { return interrupt_count >= 2; }

Keyboard& posix_poll_keyboard() {
  static PollKeyboard keyboard;
  return keyboard;
}

}  // namespace platform
