// One compression's decoder behind one interface, each in a file of its
// own (gzip_codec.cpp, bzip2_codec.cpp, xz_codec.cpp, zstd_codec.cpp,
// lzma_codec.cpp, lz4_codec.cpp) with its library's state private to it
// and its decoder defined there (KIPPA_DECODER, decompress.h); the byte
// source over a codec (codec_decoder.cpp) drives any of them, and the
// table of compressions (formats.h) names each one's decoder.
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

  // The compression's name in failure texts: "gzip", "bzip2", ...
  virtual const char* name() const = 0;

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
  //    not read, as the bzip2 tool ignores them;
  //  - kStreamPadding: NUL bytes in fours, between streams and after the
  //    last (xz);
  //  - kNothing: nothing (gzip: members one after another; zstd and lz4:
  //    skippable frames are frames; legacy lzma: one stream alone); only
  //    NUL bytes up to the end are let pass, as the padding of a tape.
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

// The pacing of a decoder whose library takes any amount of input at once
// but tells nothing of what a failing call made (zstd, lz4), so that the
// bytes given out before a failure would depend on the buffers' sizes.
// Each call is given no more input than the library last asked for, less
// the next block's header that the libraries ask for with a block (one
// block, a block header, a frame header, a checksum), and none while it may
// still hold output of the block before: a call that fails has then made
// nothing, or only output of the block that failed.
class BlockPacedCodec : public Codec {
 public:
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) final {
    if (may_hold_output_) {
      const unsigned char* none = in;
      std::size_t no_input = 0;
      const std::size_t room = out_left;
      const Step step = call(none, no_input, out, out_left);
      if (step != Step::kGoing || out_left < room) return step;
    }
    const std::size_t asked = wanted_ > block_header_ ? wanted_ - block_header_ : wanted_;
    std::size_t given = in_left < asked ? in_left : asked;
    const std::size_t before = given;
    const Step step = call(in, given, out, out_left);
    in_left -= before - given;
    return step;
  }

 protected:
  // `first_input`: what a frame's first call is given, after which the
  // library tells what it wants; `block_header`: the size of a block's
  // header.
  BlockPacedCodec(std::size_t first_input, std::size_t block_header)
      : first_input_(first_input), block_header_(block_header), wanted_(first_input) {}

  // One call of the library over the `in_left` bytes at `in`, with the
  // convention of decode(); one that does not fail tells paced() what the
  // library asks for next.
  virtual Step call(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
                    std::size_t& out_left) = 0;

  // `asked`: the input the library wants next, 0 when a frame is whole;
  // `output_full`: the call filled the output.
  void paced(std::size_t asked, bool output_full) {
    wanted_ = asked == 0 ? first_input_ : asked;
    may_hold_output_ = output_full;
  }

  // For restart(): a frame begins.
  void restart_pacing() {
    wanted_ = first_input_;
    may_hold_output_ = false;
  }

 private:
  std::size_t first_input_;
  std::size_t block_header_;
  std::size_t wanted_;
  // The last call filled the output: the library may hold more of it.
  bool may_hold_output_ = false;
};

// The most memory an xz or legacy lzma stream's decoder may take (its
// dictionary and state; `xz -9e` needs 65 MiB of it). A stream that asks
// for more is refused before anything is allocated for it.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{256} << 20;

// The most memory that an xz stream's decoder spends on decoding blocks on
// several threads at once (the blocks' compressed and decoded bytes in
// flight and each thread's decoder); past it fewer blocks are decoded at
// once, down to one thread. xz_threading_limit() is this, or a quarter of
// the machine's memory where that is less.
constexpr std::uint64_t kXzThreadingLimit = std::uint64_t{256} << 20;
std::uint64_t xz_threading_limit();

// The largest window a zstd frame may have: the most that the library
// decodes (`zstd --long=31` writes it), far above the library's default of
// 128 MiB. The window is most of the memory the decoder takes.
constexpr std::uint64_t kZstdWindowLimit = std::uint64_t{1} << 31;

// The codecs that other decoders build on: bzip2's for the blocks decoded
// apart, zstd's and lz4's behind skippable frames.
std::unique_ptr<Codec> make_bzip2_codec();
// Refuses a frame whose window is over kZstdWindowLimit.
std::unique_ptr<Codec> make_zstd_codec();
// The legacy lzma format has no magic: a stream is taken for one only
// where it begins as the lzma tools begin one.
bool is_lzma_header(const unsigned char* first, std::size_t count);
// lz4's frame format; its decoder needs a few MiB whatever the frame says.
std::unique_ptr<Codec> make_lz4_codec();

}  // namespace kippa
