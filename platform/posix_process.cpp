// Process exit, the standard streams and the exit hooks on a POSIX host.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {

namespace {

constexpr int kMaxHooks = 4;

struct ExitHooks {
  void (*hooks[kMaxHooks])() = {};
  int count = 0;
  bool ran = false;
};

ExitHooks exit_hooks;

void run_exit_hooks() {
  if (exit_hooks.ran) return;
  exit_hooks.ran = true;
  for (int i = exit_hooks.count - 1; i >= 0; --i) exit_hooks.hooks[i]();
}

// The progress line (posix_progress.cpp) and the standard streams share
// the terminal. While a progress line may be shown, each write to a
// standard stream takes the terminal's lock and first erases the line (and
// writes the open output line again, which the progress line covered where
// the output shares its terminal); the progress thread draws under the
// same lock. Without a progress line no lock is taken.
std::recursive_mutex terminal_lock;
std::atomic<bool> progress_active{false};
volatile std::sig_atomic_t progress_shown = 0;
constexpr char kEraseLine[] = "\r\033[K";

void erase_progress();
void write_progress(std::string_view text);

class TerminalTurn {
 public:
  TerminalTurn() : held_(progress_active.load(std::memory_order_acquire)) {
    if (!held_) return;
    terminal_lock.lock();
    erase_progress();
  }
  ~TerminalTurn() {
    if (held_) terminal_lock.unlock();
  }
  TerminalTurn(const TerminalTurn&) = delete;
  TerminalTurn& operator=(const TerminalTurn&) = delete;

 private:
  bool held_;
};

// A standard stream written with write() itself, so that an interrupted
// write is taken up again rather than lost. The output stream is buffered
// (by lines on a terminal), the error stream is not.
//
// Where the error stream goes to the terminal that the output stream goes
// to, a text that begins a line of its own there (a warning) never lands
// inside an output line: the open line is ended first, and written again
// after the text, so that a progress mark stays with its listing.
class StandardStream : public OutputStream {
 public:
  StandardStream(int fd, std::size_t capacity, StandardStream* flush_first)
      : fd_(fd), capacity_(capacity), flush_first_(flush_first) {
    terminal_ = isatty(fd) == 1;
    line_buffered_ = capacity > 0 && terminal_;
    buffer_.reserve(capacity);
    struct stat mine, first;
    shares_terminal_ = flush_first != nullptr && terminal_ && flush_first->terminal_ &&
                       fstat(fd, &mine) == 0 && fstat(flush_first->fd_, &first) == 0 &&
                       mine.st_rdev == first.st_rdev;
    if (shares_terminal_) flush_first->keeps_open_line_ = true;
  }

  void write(std::string_view text) override {
    TerminalTurn turn;
    if (shares_terminal_ && flush_first_->line_open() && !text.starts_with('\n')) {
      flush_first_->flush();
      flush_first_->write_out("\n");
      write_out(text);
      if (text.ends_with('\n')) flush_first_->write_out(flush_first_->open_line_);
      return;
    }
    if (flush_first_ != nullptr) flush_first_->flush();
    if (keeps_open_line_) keep_open_line(text);
    if (buffer_.size() + text.size() > capacity_) flush();
    if (text.size() > capacity_) {
      write_out(text);
      return;
    }
    buffer_.append(text);
    if (line_buffered_ && text.find('\n') != std::string_view::npos) flush();
  }

  void flush() override {
    TerminalTurn turn;
    write_out(buffer_);
    buffer_.clear();
  }

  int write_error() const override { return write_error_.load(std::memory_order_relaxed); }

  bool is_terminal() const override { return terminal_; }

 private:
  friend void erase_progress();
  friend void write_progress(std::string_view text);

  bool line_open() const { return !open_line_.empty() || open_line_too_long_; }

  // The text after the last line end written, kept only while it is short
  // enough to write again whole (a longer one is ended and not repeated).
  void keep_open_line(std::string_view text) {
    constexpr std::size_t kMostKept = 4096;
    const std::size_t line_end = text.rfind('\n');
    if (line_end != std::string_view::npos) {
      open_line_.clear();
      open_line_too_long_ = false;
      text.remove_prefix(line_end + 1);
    }
    if (open_line_too_long_) return;
    if (open_line_.size() + text.size() > kMostKept) {
      open_line_.clear();
      open_line_too_long_ = true;
      return;
    }
    open_line_.append(text);
  }

  // The text of a failed write is dropped; the first failure's error
  // number stays for the program to ask about.
  void write_out(std::string_view text) {
    while (!text.empty()) {
      ssize_t put = ::write(fd_, text.data(), text.size());
      if (put < 0 && errno == EINTR && !abort_requested()) continue;
      if (put <= 0) {
        if (write_error_.load(std::memory_order_relaxed) == 0) {
          write_error_.store(put < 0 ? errno : EIO, std::memory_order_relaxed);
        }
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  int fd_;
  std::size_t capacity_;
  StandardStream* flush_first_;
  bool terminal_ = false;
  bool line_buffered_ = false;
  // Atomic: the progress thread may flush the output too.
  std::atomic<int> write_error_{0};
  std::string buffer_;
  bool shares_terminal_ = false;  // the error stream, on the output's terminal
  bool keeps_open_line_ = false;  // the output stream, whose terminal is shared
  std::string open_line_;
  bool open_line_too_long_ = false;
};

StandardStream& output_stream() {
  static StandardStream stream(STDOUT_FILENO, 1 << 14, nullptr);
  return stream;
}

StandardStream& error_stream() {
  static StandardStream stream(STDERR_FILENO, 0, &output_stream());
  return stream;
}

// With the terminal's lock held.
void erase_progress() {
  if (progress_shown == 0) return;
  progress_shown = 0;
  StandardStream& err = error_stream();
  err.write_out(kEraseLine);
  StandardStream& out = output_stream();
  if (err.shares_terminal_ && !out.open_line_too_long_) out.write_out(out.open_line_);
}

// With the terminal's lock held.
void write_progress(std::string_view text) {
  StandardStream& err = error_stream();
  // Where the output shares the terminal, what it holds is shown first, so
  // that the open line is whole when the progress line covers it.
  if (err.shares_terminal_) output_stream().flush();
  err.write_out(kEraseLine);
  err.write_out(text);
  progress_shown = 1;
}

class PosixProcess : public Process {
 protected:
  void end(int status) override {
    stop_progress_line();
    output_stream().flush();
    run_exit_hooks();
    std::exit(status & 0xFF);
  }

  void end_by_broken_pipe() override { die_by_signal(SIGPIPE); }
};

}  // namespace

bool utf8_locale() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr) return false;
  std::string lower;
  for (const char* c = name; *c != '\0'; ++c) {
    lower += *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

void at_every_exit(void (*restore)()) {
  if (exit_hooks.count == 0) std::atexit(run_exit_hooks);
  if (exit_hooks.count < kMaxHooks) exit_hooks.hooks[exit_hooks.count++] = restore;
}

// Runs the exit hooks from a signal handler: they are async-signal-safe.
void run_exit_hooks_from_signal() {
  erase_progress_from_signal();
  run_exit_hooks();
}

void start_progress() { progress_active.store(true, std::memory_order_release); }

void draw_progress(std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(terminal_lock);
  write_progress(text);
}

void end_progress() {
  std::lock_guard<std::recursive_mutex> hold(terminal_lock);
  erase_progress();
  progress_active.store(false, std::memory_order_release);
}

void erase_progress_from_signal() {
  if (progress_shown == 0) return;
  progress_shown = 0;
  ssize_t ignored = ::write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1);
  (void)ignored;
}

OutputStream& standard_output() { return output_stream(); }

OutputStream& standard_error() { return error_stream(); }

Process& posix_process() {
  static PosixProcess process;
  return process;
}

}  // namespace platform
