// The map file's writer: lines written with CR LF ends through a buffer
// of its own, which a signal handler can write out.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

#include "mapfile/map_line.h"
#include "platform/posix_file_system.h"

namespace platform {
namespace {

// The map file's writer: its own buffer and write(), so that what it
// holds can be written out from a signal handler too. Only whole write()
// calls of the program count as held, so that a signal never leaves half
// a line of the map behind.
//
// A write that fails keeps what the buffer holds: the text written after
// it is dropped (position() still counts it), and cut_back() tries again
// with what is held up to where it cuts, as after a failure the run makes
// room for the map by removing the files of its last lines.
class CrLfWriter final : public TextWriter {
 public:
  CrLfWriter(int fd, bool regular) : fd_(fd), regular_(regular) { active_writer = this; }
  ~CrLfWriter() override { close(); }

  void write(std::string_view text) override {
    if (fd_ < 0) return;
    // A call's text goes out whole or after the bytes held, never in the
    // middle (unless it is larger than the buffer): a signal then finds
    // no line begun in the file and its end held.
    if (mapfile::file_bytes(text) > kCapacity - used_) write_out();
    while (!text.empty()) {
      const void* end = std::memchr(text.data(), '\n', text.size());
      if (end == nullptr) break;
      const std::size_t line =
          static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
      append(text.substr(0, line));
      append(mapfile::kLineEnd);
      text.remove_prefix(line + 1);
    }
    append(text);
    if (!failed_) held_ = static_cast<std::sig_atomic_t>(used_);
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

  std::uint64_t written_out() const override { return start_ + static_cast<std::uint64_t>(out_); }

  bool cut_back(std::uint64_t offset) override {
    if (fd_ < 0 || offset > position_) return false;
    if (offset < written_out()) {
      // Bytes past it are in the file already: only a regular file can be
      // cut back.
      if (!regular_ || ::ftruncate(fd_, static_cast<off_t>(offset)) != 0 ||
          ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return false;
      }
      start_ = offset;
      clear_buffer();
      position_ = offset;
      failed_ = false;
      return true;
    }
    // What the buffer holds up to `offset`; past what it holds, the bytes
    // were dropped after a failure, and the file cannot reach `offset`.
    const std::uint64_t in_buffer = offset - start_;
    const bool whole = in_buffer <= used_;
    if (whole) used_ = static_cast<std::size_t>(in_buffer);
    if (static_cast<std::size_t>(held_) > used_) held_ = static_cast<std::sig_atomic_t>(used_);
    position_ = start_ + used_;
    failed_ = false;
    return write_out() && whole;
  }

  // Writes out the whole lines held that are not out yet, also when the
  // signal came in the middle of write_out(); async-signal-safe.
  static void write_out_from_signal() {
    CrLfWriter* writer = active_writer;
    if (writer == nullptr || writer->fd_ < 0) return;
    writer->write_from_out(static_cast<std::size_t>(writer->held_));
    writer->held_ = 0;
    writer->used_ = 0;
    writer->out_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 14;

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (failed_) {
        position_ += bytes.size();
        return;
      }
      if (used_ == kCapacity && !write_out()) continue;
      const std::size_t room = kCapacity - used_;
      const std::size_t step = bytes.size() < room ? bytes.size() : room;
      std::memcpy(buffer_ + used_, bytes.data(), step);
      used_ += step;
      position_ += step;
      bytes.remove_prefix(step);
    }
  }

  void clear_buffer() {
    held_ = 0;
    used_ = 0;
    out_ = 0;
  }

  // Writes out everything held. False once a write has failed, until
  // cut_back() tries again; the bytes not written stay held.
  bool write_out() {
    if (failed_) return false;
    if (!write_from_out(used_)) {
      if (error_ == 0) error_ = errno;
      failed_ = true;
      return false;
    }
    start_ += used_;
    clear_buffer();
    return true;
  }

  // Writes the buffer from out_ to `end`, out_ following each write.
  bool write_from_out(std::size_t end) {
    while (static_cast<std::size_t>(out_) < end) {
      const ssize_t put = write_once(end);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = ENOSPC;
        return false;
      }
    }
    return true;
  }

  // One write() of the buffer from out_ to `end`, out_ following it. A
  // signal handled as a write returns runs before out_ has followed, and
  // would write those bytes again: into a regular file, whose writes no
  // signal cuts short, the write and out_ go on with the signals held
  // back. A write to a pipe may wait for its reader and must be open to a
  // signal there; a signal that comes as it returns may see its bytes
  // twice.
  ssize_t write_once(std::size_t end) {
    const std::size_t from = static_cast<std::size_t>(out_);
    sigset_t before;
    if (regular_) {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &before);
    }
    const ssize_t put = ::write(fd_, buffer_ + from, end - from);
    const int error = errno;
    if (put > 0) out_ = static_cast<std::sig_atomic_t>(from + static_cast<std::size_t>(put));
    if (regular_) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return put;
  }

  int fd_;
  bool regular_;
  char buffer_[kCapacity];
  std::size_t used_ = 0;
  volatile std::sig_atomic_t held_ = 0;  // bytes of whole writes in the buffer
  volatile std::sig_atomic_t out_ = 0;   // bytes of the buffer written out
  std::uint64_t start_ = 0;              // where the buffer's bytes go in the file
  std::uint64_t position_ = 0;
  bool failed_ = false;  // a write failed; nothing more goes out until cut_back()
  int error_ = 0;

  static CrLfWriter* volatile active_writer;
};

CrLfWriter* volatile CrLfWriter::active_writer = nullptr;

}  // namespace

std::unique_ptr<TextWriter> make_map_writer(int fd, bool regular) {
  return std::make_unique<CrLfWriter>(fd, regular);
}

void write_out_map_from_signal() { CrLfWriter::write_out_from_signal(); }

}  // namespace platform
