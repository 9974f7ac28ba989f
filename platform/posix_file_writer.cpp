// Whole files made by worker threads on a POSIX host: every call works on
// descriptors and locals alone, so calls from many threads never share a
// value, and errno (which each thread has its own of) is read at once.
#include "platform/posix_file_writer.h"
#include "platform/posix_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A name as the *at calls take it: NUL-terminated, on the stack for the
// short names that mapping gives.
class CName {
 public:
  explicit CName(std::string_view name) {
    if (name.size() < sizeof small_) {
      std::memcpy(small_, name.data(), name.size());
      small_[name.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(name);
      text_ = large_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  char small_[64];
  std::string large_;
  const char* text_;
};

// Writes `count` bytes as FileSystem::write does: on until all are taken,
// a failure, or a write that takes nothing. Bytes taken, or -1 when a
// failure came before any.
//
// EINTR is retried here and in copy_fully() without the main thread's test
// of a second interrupt (posix_read_ahead.cpp, posix_disk.cpp): the
// workers block the signals that end a run (begin_worker_thread()), so no
// call of theirs is cut short to end it; the main thread's own calls are.
long write_fully(int fd, const unsigned char* data, std::size_t count, int& error) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(fd, data + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = errno;
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<long>(done);
}

// Copies `count` bytes of `source` from `offset` to the end of `fd` as
// write_fully() writes them, through a buffer on the stack: for the small
// files that workers make, a read and a write cost less than the kernel's
// own copy, which goes through a pipe of its own each time. Bytes taken,
// or -1 when a failure came before any.
long copy_fully(int source, std::uint64_t offset, int fd, std::size_t count, int& error) {
  unsigned char buffer[32768];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t step = count - done < sizeof buffer ? count - done : sizeof buffer;
    ssize_t got = pread(source, buffer, step, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (got == 0) break;
    long put = write_fully(fd, buffer, static_cast<std::size_t>(got), error);
    if (put < 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<std::size_t>(put);
    if (put < got) break;
  }
  return static_cast<long>(done);
}

class PosixFileWriter final : public FileWriter {
 public:
  FileOutcome write_file(const FileOrder& order) override {
    const CName name(order.name);
    FileOutcome refused;
    int fd = create(order.directory, name.c_str(), order.replace, refused);
    if (fd < 0) return refused;
    const auto* data = static_cast<const unsigned char*>(order.data);
    const std::size_t piece = order.piece > 0 ? order.piece : order.size;
    for (std::size_t done = 0; done < order.size;) {
      const std::size_t count = order.size - done < piece ? order.size - done : piece;
      int error = 0;
      long put = order.source >= 0
                     ? copy_fully(order.source, order.source_offset + done, fd, count, error)
                     : write_fully(fd, data + done, count, error);
      if (put < 0 || static_cast<std::size_t>(put) < count) {
        ::close(fd);
        return {put < 0 ? FileStep::kWrite : FileStep::kShort, error};
      }
      done += count;
    }
    const struct timespec time = dos_timespec(order.time_word, order.date_word);
    const struct timespec times[2] = {time, time};
    if (order.dated && futimens(fd, times) != 0) {
      const int error = errno;
      ::close(fd);
      return {FileStep::kTime, error};
    }
    ::close(fd);
    return {};
  }

  bool protect(const std::string& path) override {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    protected_ = {true, info.st_dev, info.st_ino};
    return true;
  }

  bool remove(DirHandle directory, std::string_view name, bool is_directory, int& error) override {
    const CName c_name(name);
    if (unlinkat(directory, c_name.c_str(), is_directory ? AT_REMOVEDIR : 0) == 0) return true;
    error = errno;
    return false;
  }

  long read_source(int source, void* buffer, std::size_t count, int& error) override {
    for (;;) {
      const ssize_t got = ::read(source, buffer, count);
      note_read(source, got);
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) {
        error = errno;
        return -1;
      }
    }
  }

  void begin_worker_thread() override {
    const sigset_t blocked = worker_signals();
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
#ifdef __linux__
    // Named, so that tools that show threads tell the workers apart.
    pthread_setname_np(pthread_self(), "kippa worker");
#endif
  }

  void hold_signals_for_new_threads() override {
    const sigset_t blocked = worker_signals();
    pthread_sigmask(SIG_BLOCK, &blocked, &before_new_threads_);
  }

  void release_signals_after_new_threads() override {
    pthread_sigmask(SIG_SETMASK, &before_new_threads_, nullptr);
  }

  std::string error_text(int error) override {
    if (error == 0) return "Unknown error";
    // strerror_r, not strerror: its buffer is the caller's.
    char buffer[256];
    return strerror_text(strerror_r(error, buffer, sizeof buffer), buffer);
  }

 private:
  // What a worker keeps from itself. Faults stay as they are: they must
  // act on the worker as they would on the main thread. A file grown past
  // its size limit is blocked too: the write fails with EFBIG, and the
  // member is done again on the main thread, where the signal acts as it
  // does in a one-thread run.
  static sigset_t worker_signals() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
      sigdelset(&blocked, synchronous);
    }
    return blocked;
  }

  sigset_t before_new_threads_{};  // the starting thread's mask, while held

  // The descriptor of the file made anew, or -1 with the outcome in
  // `refused`.
  int create(int directory, const char* name, bool replace, FileOutcome& refused) const {
    const int fd = create_anew(directory, name, replace, protected_);
    if (fd >= 0) return fd;
    refused = {FileStep::kCreate, errno};
    if (fd == kCreateExists) refused = {FileStep::kExists, EEXIST};
    if (fd == kCreateProtected) refused = {FileStep::kProtected, EEXIST};
    return -1;
  }

  // Set by protect() before any worker runs, only read after.
  FileIdentity protected_;

  // The two forms of strerror_r: the GNU one returns the text, the POSIX
  // one fills the buffer.
  static std::string strerror_text(const char* text, const char*) { return text; }
  static std::string strerror_text(int failed, const char* buffer) {
    return failed == 0 ? buffer : "Unknown error";
  }
};

}  // namespace

int usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

FileWriter& posix_file_writer() {
  // Never destroyed: workers may still be starting or waiting when the
  // process exits, and the exit must not take the writer from them.
  static PosixFileWriter* const writer = [] {
#ifdef M_ARENA_MAX
    // The workers allocate next to nothing (what their threads need when
    // they end): one heap for all keeps each from reserving and touching a
    // heap of its own.
    mallopt(M_ARENA_MAX, 1);
#endif
    return new PosixFileWriter;
  }();
  return *writer;
}

}  // namespace platform
