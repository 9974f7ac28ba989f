// The DOS file services on a POSIX host: the file system that the
// posix_*.cpp files of the platform layer implement together (the files by
// handle and their creation in posix_disk.cpp, the read-ahead and the
// in-kernel copies in posix_read_ahead.cpp, the descriptor walk in
// posix_walk.cpp, the map file's writer in posix_map_writer.cpp). Shared
// between those files only.
//
// The host file system is drive C:. The DOS current directory is kept here
// as a directory descriptor and the host path it was reached by; the
// process's own working directory never moves, so every relative name is
// resolved against the descriptor with the *at calls. A single component
// is entered and files are created without following symbolic links.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "platform/disk.h"
#include "platform/posix_internal.h"

namespace platform {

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
  // ahead): every read of a read handle goes through posix_read_ahead.cpp,
  // which counts what each call moved.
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

// A DOS path as the host names it: the drive part less, backslashes as
// slashes.
std::string dos_to_host(std::string_view path);

// The map file's writer over the open descriptor `fd` (posix_map_writer.cpp).
// `regular`: the file is a regular one, whose bytes can be read back.
std::unique_ptr<TextWriter> make_map_writer(int fd, bool regular);

// Writes out the whole lines that the map file's writer holds.
// Async-signal-safe.
void write_out_map_from_signal();

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();

  ~PosixFileSystem() override;

  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Handle open_read(const std::string& path) override;
  Handle open_standard_input() override;
  Handle create_file(const std::string& name) override;
  bool remove_file(const std::string& name) override;
  long read(Handle handle, void* buffer, std::size_t count) override;
  long discard(Handle handle, std::uint64_t count) override;
  long skip(Handle handle, std::uint64_t count) override;
  long transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) override;
  long write(Handle handle, const void* buffer, std::size_t count) override;
  bool seek_write(Handle handle, std::uint64_t offset) override;
  bool set_size(Handle handle, std::uint64_t size) override;
  bool read_offset(Handle handle, std::uint64_t& offset, std::uint64_t& size) override;
  std::size_t buffered(Handle handle) override;
  bool at_eof(Handle handle) override;
  void close(Handle handle) override;
  bool close_file(Handle handle) override;
  bool set_file_time(Handle handle, std::uint16_t time_word, std::uint16_t date_word) override;
  std::unique_ptr<TextWriter> create_text(const std::string& path) override;
  bool same_file(const std::string& path, const std::string& other) override;
  bool is_standard_input(const std::string& path) override;
  bool is_terminal(const std::string& path) override;
  bool standard_input_is_terminal() override;
  std::size_t spare_handles() override;
  Handle hold_current_dir() override;
  bool return_to_dir(Handle directory) override;
  bool make_dir(const std::string& name) override;
  bool change_dir(const std::string& path) override;
  bool set_dir_time(const std::string& name, std::uint16_t time_word,
                    std::uint16_t date_word) override;
  void select_drive(int) override {}

  std::string current_dir() override;
  std::string error_text() override;

 private:
  // A path that current_dir() reported comes back to the host path it was
  // made from, byte for byte, whatever characters that path holds.
  std::string host_path(const std::string& dos) const;

  // After a second interrupt every read and write fails, as one blocked in
  // the system does.
  // A failure that at_eof() met is the answer of the next read.
  bool take_pending_failure(HandleState& state) {
    if (state.pending_errno == 0) return false;
    last_errno_ = state.pending_errno;
    state.pending_errno = 0;
    return true;
  }

  // A read that failed after `done` bytes came gives those, and the
  // failure is kept for the next read, which reports it: a short count is
  // never taken for the end of the file.
  long keep_failure(HandleState& state, std::uint64_t done);

  // Makes the descriptor `fd`, open for reading, a read handle.
  Handle adopt_for_reading(int fd);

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
  bool fits_off_t(Handle handle, std::uint64_t offset);

  HandleState& adopt(int fd);

  HandleState* find(Handle handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size() ||
        !handles_[handle].open) {
      last_errno_ = EBADF;
      errno = EBADF;
      return nullptr;
    }
    return &handles_[handle];
  }

  static std::size_t take_buffered(HandleState& state, unsigned char* out, std::size_t count);

  // Refills an empty read-ahead buffer with one read. Bytes read, 0 at the
  // end of the file, -1 on failure.
  long fill(Handle handle, HandleState& state);

  // Reads and drops at most `count` bytes with one call. On Linux the bytes
  // go to /dev/null inside the kernel, never copied into the process; where
  // that cannot be done they are read through the read-ahead buffer. Bytes
  // dropped, 0 at the end of the file, -1 on failure.
  long drop(Handle handle, HandleState& state, std::uint64_t count);

  // Reads until `count` bytes are in or the file ends: pipes give short
  // reads. -1 on failure.
  long read_fully(Handle handle, HandleState& state, unsigned char* out, std::size_t count);

  int cwd_fd_ = AT_FDCWD;
  std::string cwd_host_;
  std::string reported_dos_;
  std::string reported_host_;
  std::vector<HandleState> handles_;
  int last_errno_ = 0;
  int null_fd_ = -2;       // /dev/null once opened; -2 before, -1 when it failed
  FileIdentity map_file_;  // the file that create_text() made last
};

}  // namespace platform
