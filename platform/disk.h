// The DOS file services that the programs expect: files by handle, text
// streams for the map file, directories, drives and file times.
//
// Abstract so that tests can replace it. The POSIX implementation
// (posix_disk.cpp) maps DOS paths onto host paths: the host file system is
// drive C:, and both backslashes and slashes separate components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

using Handle = int;
constexpr Handle kNoHandle = -1;

// A text output stream: each "\n" written reaches the file as CR LF, as a
// DOS text stream writes it. Buffered; the process exit flushes it.
class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual void write(std::string_view text) = 0;

  // The byte offset in the file at which the next write lands.
  virtual std::uint64_t position() const = 0;

  // The `length` bytes written at `offset`, as they stand in the file.
  virtual std::string read_back(std::uint64_t offset, std::size_t length) = 0;

  virtual void close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a file for reading, bytes unchanged. kNoHandle on failure.
  virtual Handle open_read(const std::string& path) = 0;

  // Creates the file `name` in the current directory for writing, or
  // empties the one already there. A symbolic link of that name is never
  // written through. kNoHandle on failure.
  //
  // A file that this call made anew is owned by the process, so setting its
  // time cannot be refused: set_file_time() then applies the time once, at
  // the close, instead of at once and again at the close.
  virtual Handle create_file(const std::string& name) = 0;

  // Reads `count` bytes; fewer only when the file ends first, 0 at its end.
  // -1 on failure.
  virtual long read(Handle handle, void* buffer, std::size_t count) = 0;

  // Reads `count` bytes and drops them, as read() into a scratch buffer
  // would: fewer only when the file ends first. -1 on failure.
  virtual long discard(Handle handle, std::uint64_t count) {
    char scratch[4096];
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t left = count - done;
      long got = read(handle, scratch, left < sizeof scratch ? left : sizeof scratch);
      if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
      if (got == 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<long>(done);
  }

  // Moves `count` bytes from the read position of `from` to the end of
  // what was written to `to`, as read() and write() of them would, inside
  // the kernel where the host can. Only between regular files, and only when
  // `from` holds at least `needed` (no less than `count`) more bytes:
  // otherwise kCannotTransfer, and nothing is moved. Returns `count`, fewer
  // when the disk is full, -1 when writing fails.
  static constexpr long kCannotTransfer = -2;
  virtual long transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) {
    (void)from, (void)to, (void)count, (void)needed;
    return kCannotTransfer;
  }

  // Writes `count` bytes; fewer when the disk is full. -1 on failure.
  virtual long write(Handle handle, const void* buffer, std::size_t count) = 0;

  // True when the read position has reached the end of the file. A
  // character device never reports its end; a failed test counts as the end.
  virtual bool at_eof(Handle handle) = 0;

  virtual void close(Handle handle) = 0;

  // Sets the file's date and time from the DOS packed words, the fields
  // taken as universal time. The time survives later writes through the
  // handle: it is applied again when the handle is closed. False on failure.
  virtual bool set_file_time(Handle handle, std::uint16_t time_word,
                             std::uint16_t date_word) = 0;

  // Creates (or empties) a text file for writing. nullptr on failure.
  virtual std::unique_ptr<TextWriter> create_text(const std::string& path) = 0;

  // Makes the directory `name` in the current directory. False on failure.
  virtual bool make_dir(const std::string& name) = 0;

  // Changes the current directory: a single component (never through a
  // symbolic link), a relative path, or a path with a drive such as the
  // one current_dir() reported. False on failure.
  virtual bool change_dir(const std::string& path) = 0;

  // Selects the current drive, 0 for A:. Has no effect on a POSIX host.
  virtual void select_drive(int drive) = 0;

  // The current drive and directory: an upper-case drive letter, a colon,
  // a backslash and the path, in full.
  virtual std::string current_dir() = 0;

  // The system's own text for the last failed operation.
  virtual std::string error_text() = 0;
};

}  // namespace platform
