// A text file opened for reading, as a stream of bytes with a position.
//
// Abstract so that tests can replace it. Opened in text mode: a Ctrl-Z
// byte (26) at the start of a line (the first byte, or one after a line
// feed) ends the file; inside a line it is a byte like any other, as
// names may hold it. Carriage returns are passed on; readers take them
// for white space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class TextInput {
 public:
  static constexpr int kEnd = -1;

  virtual ~TextInput() = default;

  // The next byte (0 to 255), or kEnd at the end of the file or at a
  // Ctrl-Z that starts a line. Once kEnd has been returned, at_end() is
  // true.
  virtual int get() = 0;

  // The byte that get() would return next, without taking it; kEnd (and
  // the end state) as get() would give them.
  virtual int peek() = 0;

  // The bytes from the position on that are at hand without another read
  // of the file: at least one, or none at the end of the file or at a
  // Ctrl-Z that starts a line (the end state is then set, as get() sets
  // it). Such a Ctrl-Z is never among them. Valid until the next call of
  // any other operation.
  virtual std::string_view available() = 0;

  // Takes the first `count` bytes of what available() gave.
  virtual void advance(std::size_t count) = 0;

  // True when a read has met the end of the file since the last seek.
  virtual bool at_end() const = 0;

  // The byte offset in the file of the next byte that get() returns.
  virtual std::uint64_t tell() const = 0;

  // Sets the position to `offset` bytes from the start, clearing the end
  // state.
  virtual void seek(std::uint64_t offset) = 0;

  void rewind() { seek(0); }
};

class TextFiles {
 public:
  virtual ~TextFiles() = default;

  // Opens `path` for reading as text; nullptr when it cannot be opened.
  virtual std::unique_ptr<TextInput> open_text(const std::string& path) = 0;

  // Why the last open_text() gave nullptr when the path names something
  // that is no file to read as text, such as a pipe or a device: a short
  // reason ("not a regular file"). Empty for the other failures.
  virtual std::string refusal() const { return {}; }
};

}  // namespace platform
