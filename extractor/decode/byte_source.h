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

// The one loop of the sources that serve bytes a piece at a time: serves
// `count` bytes into `into`, or drops them where `into` is null, through
// `piece(into, most)`, which serves the next at most `most` bytes (into
// `into`, or dropped where that is null) and returns how many, 0 at the
// end, -1 on failure. Returns the bytes served, fewer only at the end, or
// -1 on failure, whatever was served before it.
template <typename Piece>
long serve_bytes(unsigned char* into, std::uint64_t count, Piece&& piece) {
  std::uint64_t done = 0;
  while (done < count) {
    const long got = piece(into == nullptr ? nullptr : into + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<long>(done);
}

inline long ByteSource::discard(std::uint64_t count) {
  unsigned char scratch[4096];
  return serve_bytes(nullptr, count, [&](unsigned char*, std::uint64_t most) {
    return read(scratch, most < sizeof scratch ? static_cast<std::size_t>(most) : sizeof scratch);
  });
}

}  // namespace kippa
