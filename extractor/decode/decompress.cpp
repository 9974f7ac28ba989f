#include "extractor/decode/decompress.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/decode/bzip2_parallel.h"
#include "extractor/decode/codec.h"
#include "extractor/decode/memory_left.h"

namespace kippa {
namespace {

// Compressed bytes are read in pieces of this size: reads this large go
// past the platform's read-ahead straight into the input buffer.
constexpr std::size_t kInputSize = 128 * 1024;

// Decoded bytes are held this many at a time. Smaller pieces cost the
// decoders more calls; larger ones no longer stay in the processor's cache
// until they are read.
constexpr std::size_t kOutputSize = 256 * 1024;

struct Magic {
  Compression compression;
  const char* bytes;
  std::size_t length;
};

// bzip2's fourth byte is the block size, '1' to '9', tested apart.
constexpr Magic kMagics[] = {
    {Compression::kGzip, "\x1f\x8b", 2},
    {Compression::kBzip2, "BZh", 3},
    {Compression::kXz, "\xfd\x37\x7a\x58\x5a\0", 6},
    {Compression::kZstd, "\x28\xb5\x2f\xfd", 4},
    {Compression::kLz4, "\x04\x22\x4d\x18", 4},
};

// A zstd or lz4 stream may also begin with a skippable frame, whose magic
// number is any of 0x184D2A50 to 0x184D2A5F, stored little-endian, and
// then its size in four bytes.
constexpr std::size_t kSkippableHeader = 8;

bool is_skippable(const unsigned char* first, std::size_t count) {
  return count >= 4 && (first[0] & 0xF0) == 0x50 && first[1] == 0x2A && first[2] == 0x4D &&
         first[3] == 0x18;
}

// What a zstd or lz4 stream's first bytes cannot tell, when the skippable
// frames that begin it run on past them: which of the two comes behind.
// It passes those frames over itself, as they come, and hands what follows
// to the codec that its first byte names (lz4's magic, or else zstd, whose
// codec refuses what no zstd frame begins with).
class LeadingFramesCodec final : public Codec {
 public:
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    const bool given_input = in_left > 0;
    while (!codec_ && in_left > 0) {
      if (skip_left_ > 0) {
        const std::size_t step = in_left < skip_left_ ? in_left : skip_left_;
        in += step;
        in_left -= step;
        skip_left_ -= step;
      } else if (header_length_ == 0 && (*in & 0xF0) != 0x50) {
        choose(*in == 0x04 ? Compression::kLz4 : Compression::kZstd);
      } else {
        header_[header_length_++] = *in++;
        --in_left;
        if (header_length_ < kSkippableHeader) continue;
        if (!is_skippable(header_, header_length_)) return Step::kDamaged;
        for (std::size_t i = kSkippableHeader; i-- > 4;) skip_left_ = skip_left_ << 8 | header_[i];
        header_length_ = 0;
      }
    }
    if (codec_) return codec_->decode(in, in_left, out, out_left);
    // Given no input, the input has ended: where a frame would begin, the
    // frames were all the stream held.
    return !given_input && header_length_ == 0 && skip_left_ == 0 ? Step::kStreamEnd : Step::kGoing;
  }

  bool restart() override { return codec_->restart(); }
  bool may_begin_stream(unsigned char first) const override {
    return codec_->may_begin_stream(first);
  }
  AfterStream after_stream() const override {
    return codec_ ? codec_->after_stream() : AfterStream::kNothing;
  }
  Need over_limit() override { return codec_->over_limit(); }
  const char* missing_library() const override { return codec_->missing_library(); }

  // zstd until the frames are passed over.
  const char* name() const { return compression_name(compression_); }

 private:
  void choose(Compression compression) {
    compression_ = compression;
    codec_ = compression == Compression::kLz4 ? make_lz4_codec() : make_zstd_codec();
  }

  std::unique_ptr<Codec> codec_;
  Compression compression_ = Compression::kZstd;
  unsigned char header_[kSkippableHeader] = {};
  std::size_t header_length_ = 0;
  std::uint64_t skip_left_ = 0;
};

// The legacy lzma header: a properties byte, the dictionary size and the
// uncompressed size, little-endian; the range coder's first byte, always
// 0, follows it.
constexpr std::size_t kLzmaHeader = 13;

// Whether `first` begins as the lzma tools begin a stream. With no magic,
// all of it is asked for: properties that liblzma takes (lc + lp at most
// 4), a dictionary of 4 KiB or more that is 2^n or 2^n + 2^(n-1) (or the
// largest, 0xFFFFFFFF), a size unknown (all ones) or under 256 GiB, and
// the zero byte after the header.
bool is_lzma_header(const unsigned char* first, std::size_t count) {
  if (count <= kLzmaHeader || first[kLzmaHeader] != 0) return false;
  const unsigned properties = first[0];
  if (properties >= 9 * 5 * 5) return false;
  const unsigned lc = properties % 9, lp = properties / 9 % 5;
  if (lc + lp > 4) return false;
  std::uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | first[i];
  if (dictionary != 0xFFFFFFFF) {
    if (dictionary < 4096) return false;
    const std::uint32_t top = std::uint32_t{1} << (31 - __builtin_clz(dictionary));
    if (dictionary != top && dictionary != top + top / 2) return false;
  }
  std::uint64_t size = 0;
  for (int i = 12; i >= 5; --i) size = size << 8 | first[i];
  return size == UINT64_MAX || size < (std::uint64_t{1} << 38);
}

// The byte source over a codec: reads compressed bytes into the input
// buffer, decodes them a buffer at a time into the output buffer, and gives
// them out from there.
class Decompressor final : public ByteSource {
 public:
  // `leading`: the codec, when it is one that finds its compression as it
  // reads, and so the name of the failure texts.
  Decompressor(Compression compression, std::unique_ptr<Codec> codec,
               std::unique_ptr<ByteSource> compressed, const LeadingFramesCodec* leading = nullptr)
      : compression_name_(compression_name(compression)),
        leading_(leading),
        codec_(std::move(codec)),
        compressed_(std::move(compressed)),
        input_(kInputSize),
        output_(kOutputSize) {}

  long read(void* buffer, std::size_t count) override {
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      if (out_start_ == out_end_ && !refill_output()) break;
      const std::size_t held = out_end_ - out_start_;
      const std::size_t step = held < count - done ? held : count - done;
      std::memcpy(into + done, output_.data() + out_start_, step);
      out_start_ += step;
      done += step;
    }
    return finish_read(done, count);
  }

  long discard(std::uint64_t count) override {
    std::uint64_t done = 0;
    while (done < count) {
      if (out_start_ == out_end_ && !refill_output()) break;
      const std::uint64_t held = out_end_ - out_start_;
      const std::uint64_t step = held < count - done ? held : count - done;
      out_start_ += static_cast<std::size_t>(step);
      done += step;
    }
    return finish_read(done, count);
  }

  // Decodes straight into `buffer` when nothing is held, saving a copy.
  long read_some(void* buffer, std::size_t count) override {
    if (count == 0) return 0;
    if (out_start_ == out_end_) {
      const std::size_t made = decode_into(static_cast<unsigned char*>(buffer), count);
      if (made > 0) return static_cast<long>(made);
      return state_ == State::kFailed ? -1 : 0;
    }
    const std::size_t held = out_end_ - out_start_;
    const std::size_t step = held < count ? held : count;
    std::memcpy(buffer, output_.data() + out_start_, step);
    out_start_ += step;
    return static_cast<long>(step);
  }

  std::string error_text() override { return failure_; }

  bool failed_for_memory() override { return memory_failure_; }

 private:
  enum class State { kDecoding, kEnded, kFailed };

  long finish_read(std::uint64_t done, std::uint64_t count) {
    if (done < count && state_ == State::kFailed) return -1;
    return static_cast<long>(done);
  }

  // Decodes the next piece into the output buffer. False when nothing more
  // comes: at the end of the stream or after a failure (state_ tells).
  bool refill_output() {
    out_start_ = 0;
    out_end_ = decode_into(output_.data(), output_.size());
    return out_end_ > 0;
  }

  // Decodes into the `size` bytes at `into` as far as they or the stream
  // last; how many bytes were made.
  std::size_t decode_into(unsigned char* into, std::size_t size) {
    unsigned char* out = into;
    std::size_t out_left = size;
    while (state_ == State::kDecoding && out_left > 0) {
      if (in_left_ == 0 && !input_ended_ && !fill_input()) break;
      const std::size_t in_before = in_left_, out_before = out_left;
      const Codec::Step step = codec_->decode(in_next_, in_left_, out, out_left);
      const bool moved = in_left_ != in_before || out_left != out_before;
      if (step == Codec::Step::kStreamEnd) {
        start_next_stream();
      } else if (step == Codec::Step::kDamaged) {
        fail(name() + " data is damaged");
      } else if (step == Codec::Step::kNoMemory) {
        fail_for_memory();
      } else if (step == Codec::Step::kOverLimit) {
        fail_over_limit();
      } else if (step == Codec::Step::kNoDecoder) {
        fail(name() + " data cannot be decoded: " + codec_->missing_library() +
             " cannot be loaded");
      } else if (!moved && in_left_ == 0 && input_ended_) {
        fail(name() + " data is cut short");
      } else if (!moved && in_left_ > 0) {
        // A decoder that has input and room for output and uses neither
        // would never move again.
        fail(name() + " data is damaged");
      }
    }
    return size - out_left;
  }

  // After a stream's end comes what its format allows there (the codec's
  // after_stream()), then another stream or the end of the compressed
  // bytes. Anything else is damage, never the end of the data, except
  // where the compression's own tool ignores it.
  void start_next_stream() {
    const Codec::AfterStream rule = codec_->after_stream();
    std::uint64_t zeros = 0;
    for (;;) {
      if (in_left_ == 0 && !input_ended_ && !fill_input()) return;
      if (in_left_ == 0 || rule == Codec::AfterStream::kAnything || *in_next_ != 0) break;
      ++zeros;
      ++in_next_;
      --in_left_;
    }
    const bool padding_whole = rule != Codec::AfterStream::kStreamPadding || zeros % 4 == 0;
    if (in_left_ == 0) {
      if (padding_whole) {
        state_ = State::kEnded;
      } else {
        fail(name() + " data is damaged");
      }
      return;
    }
    const bool begins = codec_->may_begin_stream(*in_next_);
    if (!begins && rule == Codec::AfterStream::kAnything) {
      state_ = State::kEnded;
    } else if (!begins || !padding_whole || (zeros > 0 && rule == Codec::AfterStream::kNothing)) {
      fail(name() + " data is damaged");
    } else if (!codec_->restart()) {
      fail_for_memory();
    }
  }

  // Reads the next compressed bytes, once those before are all used. False
  // when reading failed.
  bool fill_input() {
    long got = compressed_->read(input_.data(), input_.size());
    if (got < 0) {
      fail(compressed_->error_text());
      return false;
    }
    in_next_ = input_.data();
    in_left_ = static_cast<std::size_t>(got);
    input_ended_ = got == 0;
    return true;
  }

  void fail(std::string text) {
    state_ = State::kFailed;
    failure_ = std::move(text);
  }

  void fail_for_memory() {
    fail("not enough memory for " + name() + " data");
    memory_failure_ = true;
  }

  // In whole MiB, the need rounded up, so that it never reads as the limit.
  void fail_over_limit() {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const Codec::Need need = codec_->over_limit();
    const std::uint64_t asked = need.asked / kMiB + (need.asked % kMiB != 0 ? 1 : 0);
    fail(name() + " data needs " + std::to_string(asked) + " MiB of memory, over the limit of " +
         std::to_string(need.limit / kMiB) + " MiB");
    memory_failure_ = true;
  }

  std::string name() const { return leading_ != nullptr ? leading_->name() : compression_name_; }

  const char* compression_name_;
  const LeadingFramesCodec* leading_;
  std::unique_ptr<Codec> codec_;
  std::unique_ptr<ByteSource> compressed_;
  std::vector<unsigned char> input_;
  const unsigned char* in_next_ = nullptr;
  std::size_t in_left_ = 0;
  bool input_ended_ = false;
  std::vector<unsigned char> output_;
  std::size_t out_start_ = 0;
  std::size_t out_end_ = 0;
  State state_ = State::kDecoding;
  std::string failure_;
  bool memory_failure_ = false;
};

}  // namespace

Compression detect_compression(const unsigned char* first, std::size_t count) {
  // Skippable frames are passed over as long as the block holds them; a
  // frame that the block does not hold whole is zstd's.
  std::size_t at = 0;
  while (is_skippable(first + at, count - at)) {
    if (count - at < kSkippableHeader) return Compression::kZstd;
    std::uint32_t size = 0;
    for (int i = 7; i >= 4; --i) size = size << 8 | first[at + i];
    if (size > count - at - kSkippableHeader) return Compression::kZstd;
    at += kSkippableHeader + size;
  }
  if (at > 0) {
    const bool lz4 = count - at >= 4 && std::memcmp(first + at, "\x04\x22\x4d\x18", 4) == 0;
    return lz4 ? Compression::kLz4 : Compression::kZstd;
  }
  for (const Magic& magic : kMagics) {
    if (count >= magic.length && std::memcmp(first, magic.bytes, magic.length) == 0) {
      if (magic.compression == Compression::kBzip2 &&
          (count < 4 || first[3] < '1' || first[3] > '9')) {
        continue;
      }
      return magic.compression;
    }
  }
  return is_lzma_header(first, count) ? Compression::kLzma : Compression::kNone;
}

const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "gzip";
    case Compression::kBzip2: return "bzip2";
    case Compression::kXz: return "xz";
    case Compression::kZstd: return "zstd";
    case Compression::kLzma: return "lzma";
    case Compression::kLz4: return "lz4";
    case Compression::kNone: break;
  }
  return "";
}

std::unique_ptr<ByteSource> make_decompressor(Compression compression,
                                              std::unique_ptr<ByteSource> compressed, int threads) {
  std::unique_ptr<Codec> codec;
  switch (compression) {
    case Compression::kGzip: codec = make_gzip_codec(); break;
    case Compression::kBzip2:
      if (threads > 1) return make_parallel_bzip2(std::move(compressed), threads);
      codec = make_bzip2_codec();
      break;
    case Compression::kXz: codec = make_xz_codec(threads); break;
    case Compression::kZstd: {
      // zstd is also what a stream is taken for when skippable frames run
      // on past its first bytes: lz4 may yet come behind them.
      auto leading = std::make_unique<LeadingFramesCodec>();
      const LeadingFramesCodec* found = leading.get();
      return std::make_unique<Decompressor>(compression, std::move(leading), std::move(compressed),
                                            found);
    }
    case Compression::kLzma: codec = make_lzma_codec(); break;
    case Compression::kLz4: codec = make_lz4_codec(); break;
    case Compression::kNone: return compressed;
  }
  return std::make_unique<Decompressor>(compression, std::move(codec), std::move(compressed));
}

std::uint64_t threaded_decoding_memory(Compression compression, int threads) {
  if (threads <= 1) return 0;
  const auto count = static_cast<std::uint64_t>(threads);
  switch (compression) {
    case Compression::kXz: return count * kThreadStack + xz_threading_limit();
    case Compression::kBzip2: return parallel_bzip2_memory(threads);
    default: return 0;
  }
}

}  // namespace kippa
