// A source of bytes read front to back: the archive's file, or a
// decompressor standing over another source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kippa {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads `count` bytes; fewer only when the stream ends first, 0 at its
  // end. -1 on failure, also when some of the bytes were read (what they
  // are is then undefined), and again on every later read: a short count
  // is never a failure.
  virtual long read(void* buffer, std::size_t count) = 0;

  // Reads `count` bytes and drops them, with the result convention of
  // read(). A source that holds its bytes in memory drops them without the
  // copy that this default makes.
  virtual long discard(std::uint64_t count);

  // Reads at least one byte and at most `count`, 0 at the end, -1 on
  // failure: where a failure comes after some bytes, those bytes are given
  // first, as they are, and the failure by the next call. So a reader that
  // runs ahead knows the very byte where a stream broke. This default,
  // for sources whose bytes before a failure are worth nothing, is read().
  virtual long read_some(void* buffer, std::size_t count) { return read(buffer, count); }

  // Why the last read failed, in words for the DOS Error line.
  virtual std::string error_text() = 0;

  // Whether the last read failed for want of memory rather than of bytes.
  virtual bool failed_for_memory() { return false; }
};

inline long ByteSource::discard(std::uint64_t count) {
  unsigned char scratch[4096];
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t left = count - done;
    long got =
        read(scratch, left < sizeof scratch ? static_cast<std::size_t>(left) : sizeof scratch);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace kippa
