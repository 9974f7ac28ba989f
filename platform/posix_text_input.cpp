// Map files read through a small buffer of their own, so that every seek
// is one lseek() and the reads that follow it are counted in whole buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix_console.h"

namespace platform {
namespace {

constexpr unsigned char kCtrlZ = 26;
// Large enough that the index's pass over a map of several GiB is a
// matter of memory bandwidth, small enough that reading one record again
// costs nothing to speak of.
constexpr std::size_t kBufferSize = 64 * 1024;

class PosixTextInput final : public TextInput {
 public:
  explicit PosixTextInput(int fd) : fd_(fd) {}
  ~PosixTextInput() override { ::close(fd_); }
  PosixTextInput(const PosixTextInput&) = delete;
  PosixTextInput& operator=(const PosixTextInput&) = delete;

  int get() override {
    int byte = peek();
    if (byte != kEnd) ++next_;
    return byte;
  }

  // A read error counts as the end of the file, as does a Ctrl-Z that
  // starts a line; the bytes after it are never returned.
  int peek() override {
    if (at_end_) return kEnd;
    if (next_ == filled_ && !fill()) {
      at_end_ = true;
      return kEnd;
    }
    if (next_ == ctrl_z_) {
      at_end_ = true;
      return kEnd;
    }
    return buffer_[next_];
  }

  std::string_view available() override {
    if (peek() == kEnd) return {};
    return {reinterpret_cast<const char*>(buffer_.data() + next_), ctrl_z_ - next_};
  }

  void advance(std::size_t count) override { next_ += count; }

  bool at_end() const override { return at_end_; }

  std::uint64_t tell() const override {
    return static_cast<std::uint64_t>(buffer_start_) + next_ + (skip_ ? 1 : 0);
  }

  // An offset past what off_t holds finds the end of the file. The read
  // after a seek starts one byte early, so that a Ctrl-Z at the offset is
  // known to start a line or not.
  void seek(std::uint64_t offset) override {
    at_end_ = false;
    next_ = filled_ = 0;
    before_ = '\n';
    skip_ = offset > 0;
    buffer_start_ = offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
                        ? -1
                        : ::lseek(fd_, static_cast<off_t>(offset - (skip_ ? 1 : 0)), SEEK_SET);
    if (buffer_start_ < 0) {
      buffer_start_ = 0;
      at_end_ = true;
    }
  }

 private:
  // A Ctrl-Z inside a line is a byte of it (a name may hold one); one at
  // the start of a line is the end of the text, as DOS editors put it after
  // the last line.
  bool fill() {
    if (filled_ > 0) before_ = buffer_[filled_ - 1];
    buffer_start_ += static_cast<off_t>(filled_);
    next_ = filled_ = 0;
    ssize_t count;
    do {
      count = ::read(fd_, buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return false;
    filled_ = static_cast<std::size_t>(count);
    if (skip_) {
      skip_ = false;
      before_ = buffer_[0];
      next_ = 1;
      if (filled_ == 1) return fill();
    }
    ctrl_z_ = filled_;
    for (std::size_t from = next_; from < filled_;) {
      const void* found = std::memchr(buffer_.data() + from, kCtrlZ, filled_ - from);
      if (found == nullptr) break;
      const auto at =
          static_cast<std::size_t>(static_cast<const unsigned char*>(found) - buffer_.data());
      if ((at == 0 ? before_ : buffer_[at - 1]) == '\n') {
        ctrl_z_ = at;
        break;
      }
      from = at + 1;
    }
    return true;
  }

  int fd_;
  std::array<unsigned char, kBufferSize> buffer_{};
  off_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::size_t ctrl_z_ = 0;       // where the first Ctrl-Z that starts a line is, or filled_
  unsigned char before_ = '\n';  // the byte before buffer_[0]
  bool skip_ = false;            // the next read starts one byte before the offset
  bool at_end_ = false;
};

// Only a regular file is read: a pipe or a FIFO cannot seek back to the
// entries, a device such as /dev/zero never ends. The open does not wait
// for a FIFO's writer, nor make a terminal the controlling one.
class PosixTextFiles final : public TextFiles {
 public:
  std::unique_ptr<TextInput> open_text(const std::string& path) override {
    refusal_.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status;
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular || ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
      if (!regular && !S_ISDIR(status.st_mode)) refusal_ = "not a regular file";
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixTextInput>(fd);
  }

  std::string refusal() const override { return refusal_; }

 private:
  std::string refusal_;
};

}  // namespace

TextFiles& posix_text_files() {
  static PosixTextFiles files;
  return files;
}

}  // namespace platform
