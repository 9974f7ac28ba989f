// The DOS file services on a POSIX host.
//
// The host file system is drive C:. The DOS current directory is kept here
// as a directory descriptor and the host path it was reached by; the
// process's own working directory never moves, so every relative name is
// resolved against the descriptor with the *at calls. A single component
// is entered and files are created without following symbolic links.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "platform/posix.h"
#include "platform/posix_internal.h"

namespace platform {
namespace {

#ifdef O_PATH
constexpr int kDirectoryOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Reads are served from a read-ahead buffer so that the extractor's
// block-sized reads cost few system calls; reads of at least a buffer's
// size go straight into the caller's memory.
constexpr std::size_t kReadAhead = 64 * 1024;

struct HandleState {
  bool open = false;
  bool is_char_device = false;
  bool is_regular = false;
  std::uint64_t size_at_open = 0;
  // Where in the file the descriptor stands (the end of what was read
  // ahead): every read of a read handle goes through this file, which
  // counts what each call moved.
  std::uint64_t position = 0;
  std::vector<unsigned char> buffer;  // read-ahead, only for read handles
  std::size_t buffer_start = 0;
  std::size_t buffer_end = 0;
  bool no_sendfile = false;         // the handle cannot be a source of sendfile()
  bool no_copy_file_range = false;  // nor of copy_file_range()
  int pending_errno = 0;            // a failure met by at_eof(), for the next read
  bool time_set = false;
  struct timespec times[2] = {};
  std::string directory_path;  // the host path of a held directory
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long days_from_civil(long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

std::string dos_to_host(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string host(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    cwd_host_ = buffer.data();
  }

  ~PosixFileSystem() override {
    for (std::size_t fd = 0; fd < handles_.size(); ++fd) {
      if (handles_[fd].open) close(static_cast<Handle>(fd));
    }
    if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
    if (null_fd_ >= 0) ::close(null_fd_);
  }

  static void write_out_map() { CrLfWriter::write_out_from_signal(); }

  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Handle open_read(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    // A directory opens on a POSIX host, but it is no file to read.
    if (known && S_ISDIR(info.st_mode)) {
      ::close(fd);
      last_errno_ = EISDIR;
      return kNoHandle;
    }
    HandleState& state = adopt(fd);
    state.is_char_device = known && S_ISCHR(info.st_mode);
    state.is_regular = known && S_ISREG(info.st_mode);
    state.size_at_open = state.is_regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    state.buffer.resize(kReadAhead);
    return fd;
  }

  Handle create_file(const std::string& name) override {
    const int fd = create_anew(cwd_fd_, dos_to_host(name).c_str(), true, map_file_);
    if (fd == kCreateProtected) {
      last_errno_ = EEXIST;
      return kProtectedFile;
    }
    if (fd < 0) return fail();
    adopt(fd);
    return fd;
  }

  long read(Handle handle, void* buffer, std::size_t count) override {
    if (refuse_when_aborted()) return -1;
    HandleState* state = find(handle);
    if (state == nullptr) return fail();
    if (take_pending_failure(*state)) return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = take_buffered(*state, out, count);
    if (done == count) return static_cast<long>(done);
    if (count - done >= state->buffer.size()) {
      long got = read_fully(handle, *state, out + done, count - done);
      if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
      return static_cast<long>(done) + got;
    }
    while (done < count) {
      long got = fill(handle, *state);
      if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (got == 0) break;
      done += take_buffered(*state, out + done, count - done);
    }
    return static_cast<long>(done);
  }

  long discard(Handle handle, std::uint64_t count) override {
    if (refuse_when_aborted()) return -1;
    HandleState* state = find(handle);
    if (state == nullptr) return fail();
    if (take_pending_failure(*state)) return -1;
    std::uint64_t done = 0;
    const std::uint64_t buffered = state->buffer_end - state->buffer_start;
    const std::uint64_t taken = buffered < count ? buffered : count;
    state->buffer_start += static_cast<std::size_t>(taken);
    done += taken;
    while (done < count) {
      long got = drop(handle, *state, count - done);
      if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (got == 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<long>(done);
  }

  // What the read-ahead buffer holds is taken first; the rest is sought
  // over, no further than the file's size at this moment, which is where
  // reading would have ended.
  long skip(Handle handle, std::uint64_t count) override {
    if (refuse_when_aborted()) return -1;
    HandleState* state = find(handle);
    if (state == nullptr) return fail();
    const std::uint64_t buffered = state->buffer_end - state->buffer_start;
    struct stat info;
    if (!state->is_regular || state->buffer.empty() || state->pending_errno != 0 ||
        count <= buffered || fstat(handle, &info) != 0) {
      return discard(handle, count);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t left = size > state->position ? size - state->position : 0;
    const std::uint64_t wanted = count - buffered;
    const std::uint64_t moved = wanted < left ? wanted : left;
    if (!fits_off_t(handle, state->position + moved) ||
        lseek(handle, static_cast<off_t>(state->position + moved), SEEK_SET) < 0) {
      return discard(handle, count);
    }
    state->position += moved;
    state->buffer_start = state->buffer_end = 0;
    return static_cast<long>(buffered + moved);
  }

  long transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) override {
#ifdef __linux__
    if (refuse_when_aborted()) return -1;
    HandleState* source = find(from);
    HandleState* target = find(to);
    struct stat source_info, target_info;
    if (source == nullptr || target == nullptr || source->buffer.empty() ||
        source->pending_errno != 0 || fstat(from, &source_info) != 0 ||
        !S_ISREG(source_info.st_mode) || fstat(to, &target_info) != 0 ||
        !S_ISREG(target_info.st_mode)) {
      return kCannotTransfer;
    }
    const off_t read_ahead_end = lseek(from, 0, SEEK_CUR);
    const std::size_t buffered = source->buffer_end - source->buffer_start;
    if (read_ahead_end < 0 || static_cast<std::uint64_t>(source_info.st_size) <
                                  static_cast<std::uint64_t>(read_ahead_end) - buffered + needed) {
      return kCannotTransfer;
    }
    std::uint64_t done = 0;
    while (done < count) {
      if (source->buffer_start == source->buffer_end && !source->no_copy_file_range) {
        ssize_t got = copy_file_range(from, nullptr, to, nullptr, count - done, 0);
        if (got > 0) source->position += static_cast<std::uint64_t>(got);
        if (got > 0) {
          done += static_cast<std::uint64_t>(got);
          continue;
        }
        if (got < 0 && errno == EINTR && !abort_requested()) continue;
        if (got < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          source->no_copy_file_range = true;
          continue;
        }
        if (got < 0) {
          last_errno_ = errno;
          return done > 0 ? static_cast<long>(done) : -1;
        }
        return static_cast<long>(done);
      }
      // What the read-ahead holds, and all of it where the kernel cannot
      // copy, goes through write().
      if (source->buffer_start == source->buffer_end && fill(from, *source) <= 0) {
        return static_cast<long>(done);
      }
      const std::size_t held = source->buffer_end - source->buffer_start;
      const std::size_t step = held < count - done ? held : static_cast<std::size_t>(count - done);
      long put = write(to, source->buffer.data() + source->buffer_start, step);
      source->buffer_start += step;
      if (put < 0) return done > 0 ? static_cast<long>(done) : -1;
      done += static_cast<std::uint64_t>(put);
      if (static_cast<std::size_t>(put) < step) return static_cast<long>(done);
    }
    return static_cast<long>(done);
#else
    (void)from, (void)to, (void)count, (void)needed;
    return kCannotTransfer;
#endif
  }

  long write(Handle handle, const void* buffer, std::size_t count) override {
    if (refuse_when_aborted()) return -1;
    HandleState* state = find(handle);
    if (state == nullptr) return fail();
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t put = ::write(handle, in + done, count - done);
      if (put < 0 && errno == EINTR && !abort_requested()) continue;
      if (put < 0) {
        last_errno_ = errno;
        return done > 0 ? static_cast<long>(done) : -1;
      }
      if (put == 0) break;
      done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
  }

  bool seek_write(Handle handle, std::uint64_t offset) override {
    if (!fits_off_t(handle, offset)) return false;
    if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
      last_errno_ = errno;
      return false;
    }
    return true;
  }

  bool set_size(Handle handle, std::uint64_t size) override {
    if (!fits_off_t(handle, size)) return false;
    while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR && !abort_requested()) continue;
      last_errno_ = errno;
      return false;
    }
    return true;
  }

  bool read_offset(Handle handle, std::uint64_t& offset, std::uint64_t& size) override {
    HandleState* state = find(handle);
    if (state == nullptr || !state->is_regular || state->pending_errno != 0) return false;
    const std::size_t buffered = state->buffer_end - state->buffer_start;
    if (state->position < buffered) return false;
    offset = state->position - buffered;
    size = state->size_at_open;
    return true;
  }

  std::size_t buffered(Handle handle) override {
    HandleState* state = find(handle);
    return state == nullptr ? 0 : state->buffer_end - state->buffer_start;
  }

  bool at_eof(Handle handle) override {
    HandleState* state = find(handle);
    if (state == nullptr) return true;
    if (state->is_char_device) return false;
    if (state->buffer_start < state->buffer_end || state->pending_errno != 0) return false;
    const long got = fill(handle, *state);
    if (got < 0) state->pending_errno = last_errno_;
    return got == 0;
  }

  void close(Handle handle) override {
    HandleState* state = find(handle);
    if (state == nullptr) return;
    *state = HandleState();
    ::close(handle);
  }

  bool close_file(Handle handle) override {
    HandleState* state = find(handle);
    if (state == nullptr) return false;
    bool timed = true;
    if (state->time_set && futimens(handle, state->times) != 0) {
      last_errno_ = errno;
      timed = false;
    }
    close(handle);
    return timed;
  }

  bool set_file_time(Handle handle, std::uint16_t time_word, std::uint16_t date_word) override {
    HandleState* state = find(handle);
    if (state == nullptr) {
      last_errno_ = EBADF;
      return false;
    }
    state->times[0] = dos_timespec(time_word, date_word);
    state->times[1] = state->times[0];
    state->time_set = true;
    return true;
  }

  std::unique_ptr<TextWriter> create_text(const std::string& path) override {
    // Opened for reading too, so that what was written can be read back.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      last_errno_ = errno;
      return nullptr;
    }
    struct stat info;
    map_file_.known = fstat(fd, &info) == 0;
    map_file_.device = info.st_dev;
    map_file_.inode = info.st_ino;
    return std::make_unique<CrLfWriter>(fd, map_file_.known && S_ISREG(info.st_mode));
  }

  bool same_file(const std::string& path, const std::string& other) override {
    struct stat first, second;
    return stat(path.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }

  Handle hold_current_dir() override {
    int fd = openat(cwd_fd_, ".", kDirectoryOpenFlags);
    if (fd < 0) return fail();
    adopt(fd).directory_path = cwd_host_;
    return fd;
  }

  bool return_to_dir(Handle directory) override {
    HandleState* state = find(directory);
    if (state == nullptr) return false;
    int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || ::fchdir(directory) != 0) {
      last_errno_ = errno;
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
    cwd_fd_ = fd;
    cwd_host_ = state->directory_path;
    return true;
  }

  bool make_dir(const std::string& name) override {
    if (mkdirat(cwd_fd_, dos_to_host(name).c_str(), 0777) != 0) {
      last_errno_ = errno;
      return false;
    }
    return true;
  }

  bool change_dir(const std::string& path) override {
    std::string host = host_path(path);
    const bool single_component = !host.empty() && host.find('/') == std::string::npos;
    int fd = single_component ? openat(cwd_fd_, host.c_str(), kDirectoryOpenFlags | O_NOFOLLOW)
                              : openat(cwd_fd_, host.c_str(), kDirectoryOpenFlags);
    if (fd < 0) {
      last_errno_ = errno;
      return false;
    }
    if (cwd_fd_ != AT_FDCWD) ::close(cwd_fd_);
    cwd_fd_ = fd;
    if (!host.empty() && host[0] == '/') {
      cwd_host_ = host;
    } else {
      if (cwd_host_.empty() || cwd_host_.back() != '/') cwd_host_ += '/';
      cwd_host_ += host;
    }
    return true;
  }

  void select_drive(int) override {}

  std::string current_dir() override {
    std::string dos = "C:";
    dos += cwd_host_;
    for (std::size_t i = 2; i < dos.size(); ++i) {
      if (dos[i] == '/') dos[i] = '\\';
    }
    if (dos.size() == 2) dos += '\\';
    reported_dos_ = dos;
    reported_host_ = cwd_host_;
    return dos;
  }

  std::string error_text() override {
    if (last_errno_ == 0) return "Unknown error";
    return std::strerror(last_errno_);
  }

 private:
  // The map file's writer: its own buffer and write(), so that what it
  // holds can be written out from a signal handler too. Only whole write()
  // calls of the program count as held, so that a signal never leaves half
  // a line of the map behind.
  class CrLfWriter : public TextWriter {
   public:
    CrLfWriter(int fd, bool regular) : fd_(fd), regular_(regular) { active_writer = this; }
    ~CrLfWriter() override { close(); }

    void write(std::string_view text) override {
      if (fd_ < 0) return;
      while (!text.empty()) {
        const void* end = std::memchr(text.data(), '\n', text.size());
        if (end == nullptr) break;
        const std::size_t line =
            static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
        append(text.substr(0, line));
        append("\r\n");
        text.remove_prefix(line + 1);
      }
      append(text);
      held_ = used_;
    }

    std::uint64_t position() const override { return position_; }
    bool reads_back() const override { return regular_; }

    std::string read_back(std::uint64_t offset, std::size_t length) override {
      std::string bytes(length, '\0');
      if (fd_ < 0 || !write_out()) return std::string();
      ssize_t got = pread(fd_, bytes.data(), length, static_cast<off_t>(offset));
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      return bytes;
    }

    void close() override {
      if (fd_ < 0) return;
      write_out();
      if (::close(fd_) != 0 && error_ == 0) error_ = errno;
      fd_ = -1;
      if (active_writer == this) active_writer = nullptr;
    }

    std::string error_text() const override {
      return error_ == 0 ? std::string() : std::strerror(error_);
    }

    // Writes out the whole lines held; async-signal-safe.
    static void write_out_from_signal() {
      CrLfWriter* writer = active_writer;
      if (writer == nullptr || writer->fd_ < 0 || writer->writing_ != 0) return;
      write_all(writer->fd_, writer->buffer_, static_cast<std::size_t>(writer->held_));
      writer->held_ = writer->used_ = 0;
    }

   private:
    static constexpr std::size_t kCapacity = 1 << 14;

    void append(std::string_view bytes) {
      if (bytes.empty()) return;
      position_ += bytes.size();
      if (bytes.size() <= kCapacity - used_) {
        std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return;
      }
      while (!bytes.empty()) {
        if (used_ == kCapacity) write_out();
        const std::size_t room = kCapacity - used_;
        const std::size_t step = bytes.size() < room ? bytes.size() : room;
        std::memcpy(buffer_ + used_, bytes.data(), step);
        used_ += step;
        bytes.remove_prefix(step);
      }
    }

    // Writes out everything held. False once a write has failed.
    bool write_out() {
      writing_ = 1;
      if (error_ == 0 && used_ > 0 && !write_all(fd_, buffer_, used_)) error_ = errno;
      held_ = used_ = 0;
      writing_ = 0;
      return error_ == 0;
    }

    static bool write_all(int fd, const char* bytes, std::size_t count) {
      while (count > 0) {
        ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          if (put == 0) errno = ENOSPC;
          return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
      }
      return true;
    }

    int fd_;
    bool regular_;
    char buffer_[kCapacity];
    std::size_t used_ = 0;
    volatile std::sig_atomic_t held_ = 0;     // bytes of whole writes in the buffer
    volatile std::sig_atomic_t writing_ = 0;  // set while write_out() runs
    std::uint64_t position_ = 0;
    int error_ = 0;

    static CrLfWriter* volatile active_writer;
  };

  // A path that current_dir() reported comes back to the host path it was
  // made from, byte for byte, whatever characters that path holds.
  std::string host_path(const std::string& dos) const {
    if (!reported_dos_.empty() && dos == reported_dos_) return reported_host_;
    return dos_to_host(dos);
  }

  // After a second interrupt every read and write fails, as one blocked in
  // the system does.
  // A failure that at_eof() met is the answer of the next read.
  bool take_pending_failure(HandleState& state) {
    if (state.pending_errno == 0) return false;
    last_errno_ = state.pending_errno;
    state.pending_errno = 0;
    return true;
  }

  bool refuse_when_aborted() {
    if (!abort_requested()) return false;
    last_errno_ = EINTR;
    return true;
  }

  Handle fail() {
    last_errno_ = errno;
    return kNoHandle;
  }

  // False, with the error set, unless `handle` is open and `offset` is a
  // file offset that the host can hold.
  bool fits_off_t(Handle handle, std::uint64_t offset) {
    if (find(handle) == nullptr) {
      last_errno_ = EBADF;
      return false;
    }
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      last_errno_ = EFBIG;
      return false;
    }
    return true;
  }

  HandleState& adopt(int fd) {
    if (static_cast<std::size_t>(fd) >= handles_.size()) handles_.resize(fd + 1);
    handles_[fd] = HandleState();
    handles_[fd].open = true;
    return handles_[fd];
  }

  HandleState* find(Handle handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size() ||
        !handles_[handle].open) {
      last_errno_ = EBADF;
      errno = EBADF;
      return nullptr;
    }
    return &handles_[handle];
  }

  static std::size_t take_buffered(HandleState& state, unsigned char* out, std::size_t count) {
    std::size_t available = state.buffer_end - state.buffer_start;
    std::size_t taken = available < count ? available : count;
    if (taken > 0) {
      std::memcpy(out, state.buffer.data() + state.buffer_start, taken);
      state.buffer_start += taken;
    }
    return taken;
  }

  // Refills an empty read-ahead buffer with one read. Bytes read, 0 at the
  // end of the file, -1 on failure.
  long fill(Handle handle, HandleState& state) {
    state.buffer_start = state.buffer_end = 0;
    if (state.buffer.empty()) return 0;
    for (;;) {
      ssize_t got = ::read(handle, state.buffer.data(), state.buffer.size());
      if (got > 0) state.position += static_cast<std::uint64_t>(got);
      if (got < 0 && errno == EINTR && !abort_requested()) continue;
      if (got < 0) {
        last_errno_ = errno;
        return -1;
      }
      state.buffer_end = static_cast<std::size_t>(got);
      return got;
    }
  }

  // Reads and drops at most `count` bytes with one call. On Linux the bytes
  // go to /dev/null inside the kernel, never copied into the process; where
  // that cannot be done they are read through the read-ahead buffer. Bytes
  // dropped, 0 at the end of the file, -1 on failure.
  long drop(Handle handle, HandleState& state, std::uint64_t count) {
#ifdef __linux__
    if (null_fd_ == -2) null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd_ >= 0 && !state.no_sendfile) {
      const std::size_t step = count < (1u << 30) ? static_cast<std::size_t>(count) : (1u << 30);
      for (;;) {
        ssize_t got = sendfile(null_fd_, handle, nullptr, step);
        if (got > 0) state.position += static_cast<std::uint64_t>(got);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR && !abort_requested()) continue;
        if (errno != EINVAL && errno != ENOSYS) {
          last_errno_ = errno;
          return -1;
        }
        state.no_sendfile = true;
        break;
      }
    }
#endif
    long got = fill(handle, state);
    if (got <= 0) return got;
    const std::size_t taken = static_cast<std::uint64_t>(got) < count
                                  ? static_cast<std::size_t>(got)
                                  : static_cast<std::size_t>(count);
    state.buffer_start = taken;
    return static_cast<long>(taken);
  }

  // Reads until `count` bytes are in or the file ends: pipes give short
  // reads. -1 on failure.
  long read_fully(Handle handle, HandleState& state, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      ssize_t got = ::read(handle, out + done, count - done);
      if (got > 0) state.position += static_cast<std::uint64_t>(got);
      if (got < 0 && errno == EINTR && !abort_requested()) continue;
      if (got < 0) {
        last_errno_ = errno;
        return -1;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }

  int cwd_fd_ = AT_FDCWD;
  std::string cwd_host_;
  std::string reported_dos_;
  std::string reported_host_;
  std::vector<HandleState> handles_;
  int last_errno_ = 0;
  int null_fd_ = -2;       // /dev/null once opened; -2 before, -1 when it failed
  FileIdentity map_file_;  // the file that create_text() made last
};

PosixFileSystem::CrLfWriter* volatile PosixFileSystem::CrLfWriter::active_writer = nullptr;

}  // namespace

int create_anew(int directory, const char* name, bool replace, const FileIdentity& kept) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(directory, name, kFlags, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (!replace) return kCreateExists;
  struct stat info;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return kCreateFailed;
  if (kept.known && info.st_dev == kept.device && info.st_ino == kept.inode) {
    return kCreateProtected;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return kCreateFailed;
  }
  if (unlinkat(directory, name, 0) != 0 && errno != ENOENT) return kCreateFailed;
  return openat(directory, name, kFlags, 0666);
}

struct timespec dos_timespec(std::uint16_t time_word, std::uint16_t date_word) {
  const long days =
      days_from_civil(1980 + (date_word >> 9), (date_word >> 5) & 0x0F, date_word & 0x1F);
  const long seconds = days * 86400L + (time_word >> 11) * 3600L + ((time_word >> 5) & 0x3F) * 60L +
                       (time_word & 0x1F) * 2L;
  struct timespec time = {};
  time.tv_sec = static_cast<time_t>(seconds);
  return time;
}

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

FileSystem& posix_file_system() {
  static PosixFileSystem file_system;
  static const bool hooked = (at_every_exit(PosixFileSystem::write_out_map), true);
  (void)hooked;
  return file_system;
}

}  // namespace platform
