// The progress line on a POSIX host: a thread of its own redraws it on
// standard error's terminal while the process is in the terminal's
// foreground.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kRedraw{250};

// The file the line shows, and the bytes read from it since: a pipe has no
// read position to ask for.
std::atomic<int> watched_file{-1};
std::atomic<std::uint64_t> watched_bytes{0};
constexpr double kFirstShownAfter = 1.0;  // seconds: a short run shows no line

class PosixProgressLine : public ProgressLine {
 public:
  void start(Handle file, Text text) override {
    // A pager that reads the output from a pipe has the terminal: the line
    // would be drawn over its screen.
    if (thread_.joinable() || isatty(STDERR_FILENO) != 1 ||
        (output_to_a_pipe() && shares_its_job())) {
      return;
    }
    struct stat info;
    size_ = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode)
                ? static_cast<std::uint64_t>(info.st_size)
                : 0;
    file_ = file;
    watched_bytes.store(0, std::memory_order_relaxed);
    watched_file.store(file, std::memory_order_relaxed);
    text_ = std::move(text);
    started_ = std::chrono::steady_clock::now();
    stopping_ = false;
    start_progress();
    // The thread takes no signal: their handlers run on the main thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { redraw_until_stopped(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    woken_.notify_all();
    thread_.join();
    watched_file.store(-1, std::memory_order_relaxed);
    end_progress();
  }

 private:
  void redraw_until_stopped() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!woken_.wait_for(hold, kRedraw, [this] { return stopping_; })) {
      hold.unlock();
      redraw();
      hold.lock();
    }
  }

  // The line, drawn where the process is in the terminal's foreground.
  void redraw() {
    const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - started_;
    if (lasted.count() < kFirstShownAfter || tcgetpgrp(STDERR_FILENO) != getpgrp()) return;
    ProgressFigures figures;
    // A regular file's position counts what was sought over too.
    const off_t position = size_ > 0 ? ::lseek(file_, 0, SEEK_CUR) : -1;
    figures.bytes_read = position >= 0 ? static_cast<std::uint64_t>(position)
                                       : watched_bytes.load(std::memory_order_relaxed);
    figures.size = size_;
    figures.seconds = lasted.count();
    std::string line = text_(figures);
    // A line as wide as the terminal would wrap, and its erasing would
    // leave the first part standing.
    struct winsize size {};
    const std::size_t columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    if (line.size() > columns - 1) line.resize(columns - 1);
    draw_progress(line);
  }

  Handle file_ = kNoHandle;
  std::uint64_t size_ = 0;
  Text text_;
  std::chrono::steady_clock::time_point started_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::thread thread_;
};

PosixProgressLine& progress_line() {
  static PosixProgressLine line;
  return line;
}

}  // namespace

ProgressLine& posix_progress_line() { return progress_line(); }

void note_read(int fd, long got) {
  if (got > 0 && fd == watched_file.load(std::memory_order_relaxed)) {
    watched_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  }
}

void stop_progress_line() { progress_line().stop(); }

}  // namespace platform
