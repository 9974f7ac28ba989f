// Process exit, the standard streams and the exit hooks on a POSIX host.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  char small[256];
  int length = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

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

class StandardStream : public OutputStream {
 public:
  StandardStream(std::FILE* file, std::FILE* flush_first)
      : file_(file), flush_first_(flush_first) {}

  void write(std::string_view text) override {
    if (flush_first_ != nullptr) std::fflush(flush_first_);
    std::fwrite(text.data(), 1, text.size(), file_);
  }
  void flush() override { std::fflush(file_); }

 private:
  std::FILE* file_;
  std::FILE* flush_first_;
};

class PosixProcess : public Process {
 protected:
  void end(int status) override {
    run_exit_hooks();
    std::exit(status & 0xFF);
  }
};

}  // namespace

void at_every_exit(void (*restore)()) {
  if (exit_hooks.count == 0) std::atexit(run_exit_hooks);
  if (exit_hooks.count < kMaxHooks) exit_hooks.hooks[exit_hooks.count++] = restore;
}

// Runs the exit hooks from a signal handler: they are async-signal-safe.
void run_exit_hooks_from_signal() { run_exit_hooks(); }

OutputStream& standard_output() {
  static char buffer[1 << 16];
  static StandardStream stream = [] {
    // A terminal sees each member's line as soon as the next one begins.
    std::setvbuf(stdout, buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
                 sizeof buffer);
    return StandardStream(stdout, nullptr);
  }();
  return stream;
}

OutputStream& standard_error() {
  static StandardStream stream(stderr, stdout);
  return stream;
}

Process& posix_process() {
  static PosixProcess process;
  return process;
}

}  // namespace platform
