// Process exit, the standard streams and the exit hooks on a POSIX host.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    write_out(buffer_);
    buffer_.clear();
  }

  int write_error() const override { return write_error_; }

  bool is_terminal() const override { return terminal_; }

 private:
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
        if (write_error_ == 0) write_error_ = put < 0 ? errno : EIO;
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
  int write_error_ = 0;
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

class PosixProcess : public Process {
 protected:
  void end(int status) override {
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
void run_exit_hooks_from_signal() { run_exit_hooks(); }

OutputStream& standard_output() { return output_stream(); }

OutputStream& standard_error() { return error_stream(); }

Process& posix_process() {
  static PosixProcess process;
  return process;
}

}  // namespace platform
