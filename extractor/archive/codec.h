// One compression's decoder behind one interface, each in a file of its
// own (gzip_codec.cpp, bzip2_codec.cpp, xz_codec.cpp, zstd_codec.cpp,
// lzma_codec.cpp, lz4_codec.cpp) with its library's state private to it;
// the decompressor (decompress.cpp) drives any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kippa {

// One compression's decoder, over buffers that its caller owns. A stream
// that ends is followed by the caller's choice: restart() for another
// stream of the same compression, or nothing.
class Codec {
 public:
  // kOverLimit: the stream asks for more memory than the codec's limit
  // allows; over_limit() tells how much. kNoDecoder: the library that
  // decodes it, loaded when first needed, cannot be loaded
  // (missing_library() names it).
  enum class Step { kGoing, kStreamEnd, kDamaged, kNoMemory, kOverLimit, kNoDecoder };

  virtual ~Codec() = default;

  // Decodes from the `in_left` bytes at `in` into the `out_left` bytes at
  // `out` as far as either lasts, moving all four on by what it used and
  // made. kStreamEnd once the stream's last byte has been given out.
  virtual Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                      std::size_t& out_left) = 0;

  // Makes ready for a new stream. False when memory runs out.
  virtual bool restart() = 0;

  // Whether a byte can be the first of another stream.
  virtual bool may_begin_stream(unsigned char first) const = 0;

  // What may follow a stream besides another stream of the compression:
  //  - kAnything: bytes that cannot begin a stream end the data and are
  //    not read, as the gzip and bzip2 tools ignore them;
  //  - kStreamPadding: NUL bytes in fours, between streams and after the
  //    last (xz);
  //  - kNothing: nothing (zstd and lz4: skippable frames are frames;
  //    legacy lzma: one stream alone); only NUL bytes up to the end are let
  //    pass, as the padding of a tape.
  enum class AfterStream { kAnything, kStreamPadding, kNothing };
  virtual AfterStream after_stream() const = 0;

  // After kOverLimit: the bytes of memory the stream asks for, and the
  // limit it went over.
  struct Need {
    std::uint64_t asked;
    std::uint64_t limit;
  };
  virtual Need over_limit() { return {0, 0}; }

  // After kNoDecoder: the library that could not be loaded.
  virtual const char* missing_library() const { return ""; }
};

std::unique_ptr<Codec> make_gzip_codec();
std::unique_ptr<Codec> make_bzip2_codec();
// Refuses a stream whose decoder needs more than kXzMemoryLimit. With
// more than one of `threads`, blocks are decoded on that many threads.
std::unique_ptr<Codec> make_xz_codec(int threads);
// Refuses a frame whose window is over kZstdWindowLimit.
std::unique_ptr<Codec> make_zstd_codec();
// The legacy lzma format, bounded as xz is.
std::unique_ptr<Codec> make_lzma_codec();
// lz4's frame format; its decoder needs a few MiB whatever the frame says.
std::unique_ptr<Codec> make_lz4_codec();

}  // namespace kippa
