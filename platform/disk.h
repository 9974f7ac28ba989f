// The DOS file services that the programs expect: files by handle, text
// streams for the map file, directories, drives and file times.
//
// Abstract so that tests can replace it. The POSIX implementation
// (posix_file_system.h) maps DOS paths onto host paths: the host file system is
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

// A text output stream: each "\n" written reaches the file as the map
// file's line end (mapfile::kLineEnd), as a DOS text stream writes it.
// Buffered; every exit of the process, a fatal signal included, writes
// out what it holds.
class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual void write(std::string_view text) = 0;

  // The byte offset in the file at which the next write lands.
  virtual std::uint64_t position() const = 0;

  // The `length` bytes written at `offset`, as they stand in the file.
  virtual std::string read_back(std::uint64_t offset, std::size_t length) = 0;

  // Whether read_back() gives what was written: not where the file is no
  // regular file (/dev/null, a pipe).
  virtual bool reads_back() const { return true; }

  // Writes out what is held and closes the file.
  virtual void close() = 0;

  // The system's text for the first write to the file that failed, empty
  // while none has. What was written from then on is lost.
  virtual std::string error_text() const { return std::string(); }

  // The end of the text that the file is given: position(), less the text
  // that a stand-in holds back for later (which after a failure never
  // comes to the file).
  virtual std::uint64_t given() const { return position(); }

  // The bytes that have reached the file: position() less what is held,
  // or, once a write has failed, what the file took before it.
  virtual std::uint64_t written_out() const { return position(); }

  // Makes the file end at `offset` (at most position()): what is held up
  // to it is written out, what lies past it is dropped, and a regular file
  // that already holds more is cut back to it. False where the file cannot
  // be made to end there (a write failed before it, or what is past it
  // went to a pipe or a device); position() is then written_out().
  virtual bool cut_back(std::uint64_t offset) { return offset == position(); }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a file for reading, bytes unchanged. `path` is a host path, taken
  // as it stands. kNoHandle on failure.
  virtual Handle open_read(const std::string& path) = 0;

  // Opens standard input for reading, as open_read() opens a file.
  virtual Handle open_standard_input() { return kNoHandle; }

  // Creates the file `name` in the current directory for writing, always
  // as a new file with ordinary permissions. A regular file of that name is
  // replaced, never written through: a file that shares its data with it
  // (a hard link) keeps its bytes. Anything else of that name, a symbolic
  // link included, is refused. kNoHandle on failure; kProtectedFile when
  // the file there is the one that create_text() made, which is kept.
  static constexpr Handle kProtectedFile = -2;
  virtual Handle create_file(const std::string& name) = 0;

  // Removes the file `name` in the current directory, a directory never.
  // False on failure, and where files cannot be removed.
  virtual bool remove_file(const std::string& name) {
    (void)name;
    return false;
  }

  // Reads `count` bytes; fewer when the file ends first, 0 at its end. -1
  // on failure; a failure after some of the bytes came gives those, and
  // the next read of the handle -1, with that failure's text.
  virtual long read(Handle handle, void* buffer, std::size_t count) = 0;

  // Reads `count` bytes and drops them, as read() into a scratch buffer
  // would: fewer when the file ends first. -1 on failure, with the rule of
  // read() for a failure after some bytes.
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

  // Moves over `count` bytes as discard() does, with its result: fewer
  // only when the file ends first, -1 on failure. A regular file is sought
  // over where the host can, its end found from its size, so that nothing
  // of what is passed over is read.
  virtual long skip(Handle handle, std::uint64_t count) { return discard(handle, count); }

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

  // Moves the write position of a file made by create_file() to `offset`,
  // past its end too: the bytes passed over read as zeros, and may take no
  // room on disk. False on failure, and where the host cannot.
  virtual bool seek_write(Handle handle, std::uint64_t offset) {
    (void)handle, (void)offset;
    return false;
  }

  // Makes a file made by create_file() `size` bytes long, zeros added at
  // its end (which may take no room on disk) or its end cut off. False on
  // failure, and where the host cannot.
  virtual bool set_size(Handle handle, std::uint64_t size) {
    (void)handle, (void)size;
    return false;
  }

  // Of a regular file opened by open_read(): where in the file the next
  // byte that read() gives lies, and the file's size when it was opened.
  // False for anything else (a pipe, a device), whose bytes can only be
  // read in order.
  virtual bool read_offset(Handle handle, std::uint64_t& offset, std::uint64_t& size) {
    (void)handle, (void)offset, (void)size;
    return false;
  }

  // How many bytes read() can give at once, without waiting on the system
  // (what a read-ahead buffer holds); 0 where that is not known.
  virtual std::size_t buffered(Handle handle) {
    (void)handle;
    return 0;
  }

  // True when the read position has reached the end of the file. A
  // character device never reports its end. A test that fails answers
  // false, and the next read reports the failure.
  virtual bool at_eof(Handle handle) = 0;

  virtual void close(Handle handle) = 0;

  // Sets the date and time that the file gets when close_file() closes it,
  // from the DOS packed words, the fields taken as universal time. False
  // on failure.
  virtual bool set_file_time(Handle handle, std::uint16_t time_word, std::uint16_t date_word) = 0;

  // Closes a file made by create_file(), giving it the time that
  // set_file_time() asked for. False when that time cannot be set; the
  // handle is closed all the same.
  virtual bool close_file(Handle handle) {
    close(handle);
    return true;
  }

  // Creates (or empties) a text file for writing. `path` is a host path,
  // taken as it stands. nullptr on failure.
  virtual std::unique_ptr<TextWriter> create_text(const std::string& path) = 0;

  // True when the two host paths name one file (the same device and file
  // number), whatever names lead to it; false when either cannot be found.
  virtual bool same_file(const std::string& path, const std::string& other) {
    (void)path, (void)other;
    return false;
  }

  // The same for the host path `path` and the file that standard input
  // reads.
  virtual bool is_standard_input(const std::string& path) {
    (void)path;
    return false;
  }

  // True when the host path `path`, or standard input, is a terminal: an
  // archive typed at it would be read from the keyboard.
  virtual bool is_terminal(const std::string& path) {
    (void)path;
    return false;
  }
  virtual bool standard_input_is_terminal() { return false; }

  // About how many more handles the process may have open at once, as far
  // as the system bounds them; the most a std::size_t holds where it sets
  // no bound.
  virtual std::size_t spare_handles() { return static_cast<std::size_t>(-1); }

  // Holds the current directory: a handle that return_to_dir() makes
  // current again, whatever happens to the path it was reached by.
  // kNoHandle on failure. close() lets it go.
  virtual Handle hold_current_dir() { return kNoHandle; }

  // Makes the directory held by `directory` the current one, for this file
  // system and for the process. False on failure.
  virtual bool return_to_dir(Handle directory) {
    (void)directory;
    return false;
  }

  // Makes the directory `name` in the current directory. False on failure.
  virtual bool make_dir(const std::string& name) = 0;

  // The archive's name of what the next make_dir() or create_file()
  // makes, for a file system that keeps such a name beside its own (the
  // long names of a FAT image); passed over elsewhere.
  virtual void name_next(std::string_view archive_name) { (void)archive_name; }

  // Sets the date and time of the directory `name` (a single component,
  // "." too) in the current directory, never through a symbolic link, from
  // the DOS packed words, the fields taken as universal time. False on
  // failure, also where `name` is no directory.
  virtual bool set_dir_time(const std::string& name, std::uint16_t time_word,
                            std::uint16_t date_word) {
    (void)name, (void)time_word, (void)date_word;
    return false;
  }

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
