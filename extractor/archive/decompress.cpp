#include "extractor/archive/decompress.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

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
};

// A zstd stream may also begin with a skippable frame, whose magic number
// is any of 0x184D2A50 to 0x184D2A5F, stored little-endian.
bool is_zstd_skippable(const unsigned char* first, std::size_t count) {
  return count >= 4 && (first[0] & 0xF0) == 0x50 && first[1] == 0x2A && first[2] == 0x4D &&
         first[3] == 0x18;
}

// One compression's decoder, over buffers that its caller owns. A stream
// that ends is followed by the caller's choice: restart() for another
// stream of the same compression, or nothing.
class Codec {
 public:
  // kOverLimit: the stream asks for more memory than the codec's limit
  // allows; over_limit() tells how much.
  enum class Step { kGoing, kStreamEnd, kDamaged, kNoMemory, kOverLimit };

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
  //  - kNothing: nothing (zstd: skippable frames are frames); only NUL
  //    bytes up to the end are let pass, as the padding of a tape.
  enum class AfterStream { kAnything, kStreamPadding, kNothing };
  virtual AfterStream after_stream() const = 0;

  // After kOverLimit: the bytes of memory the stream asks for, and the
  // limit it went over.
  struct Need {
    std::uint64_t asked;
    std::uint64_t limit;
  };
  virtual Need over_limit() { return {0, 0}; }
};

// A gzip member's header, read byte by byte as it comes, in any pieces:
// the ten fixed bytes, then the optional fields that the flags name
// (FEXTRA, FNAME, FCOMMENT, FHCRC), in the format's order. It refuses what
// gzip refuses: another magic or method, a reserved flag, a wrong header
// CRC.
class GzipHeader {
 public:
  enum class Result { kMore, kWhole, kRefused };

  // Takes header bytes from the `in_left` bytes at `in`, moving both on by
  // what it took; no byte after the header is taken.
  Result read(const unsigned char*& in, std::size_t& in_left) {
    while (part_ != Part::kWhole && in_left > 0) {
      const unsigned char byte = *in++;
      --in_left;
      if (part_ != Part::kCrc) crc_ = crc32_gzip_refl(crc_, &byte, 1);
      if (!take(byte)) return Result::kRefused;
    }
    return part_ == Part::kWhole ? Result::kWhole : Result::kMore;
  }

 private:
  enum class Part { kFixed, kExtraLength, kExtra, kName, kComment, kCrc, kWhole };

  static constexpr std::size_t kFixedSize = 10;
  static constexpr std::size_t kMethod = 2;
  static constexpr std::size_t kFlags = 3;
  static constexpr unsigned kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  static constexpr unsigned kReserved = 0xE0;
  static constexpr unsigned char kDeflate = 8;

  // False when the byte makes the header one that gzip refuses.
  bool take(unsigned char byte) {
    switch (part_) {
      case Part::kFixed:
        if ((count_ == 0 && byte != 0x1f) || (count_ == 1 && byte != 0x8b) ||
            (count_ == kMethod && byte != kDeflate)) {
          return false;
        }
        if (count_ == kFlags) {
          if ((byte & kReserved) != 0) return false;
          flags_ = byte;
        }
        if (++count_ == kFixedSize) next_part(Part::kExtraLength);
        return true;
      case Part::kExtraLength:
        extra_left_ |= std::uint32_t{byte} << (8 * count_);
        if (++count_ == 2) next_part(extra_left_ > 0 ? Part::kExtra : Part::kName);
        return true;
      case Part::kExtra:
        if (--extra_left_ == 0) next_part(Part::kName);
        return true;
      case Part::kName:
      case Part::kComment:
        if (byte == 0) next_part(part_ == Part::kName ? Part::kComment : Part::kCrc);
        return true;
      case Part::kCrc:
        stored_crc_ |= std::uint32_t{byte} << (8 * count_);
        if (++count_ < 2) return true;
        part_ = Part::kWhole;
        return stored_crc_ == (crc_ & 0xFFFF);
      case Part::kWhole: break;
    }
    return true;
  }

  // Goes on to `part`, or the first part after it that the flags ask for.
  void next_part(Part part) {
    count_ = 0;
    if (part == Part::kExtraLength && (flags_ & kExtra) == 0) part = Part::kName;
    if (part == Part::kExtra && (flags_ & kExtra) == 0) part = Part::kName;
    if (part == Part::kName && (flags_ & kName) == 0) part = Part::kComment;
    if (part == Part::kComment && (flags_ & kComment) == 0) part = Part::kCrc;
    if (part == Part::kCrc && (flags_ & kHeaderCrc) == 0) part = Part::kWhole;
    part_ = part;
  }

  Part part_ = Part::kFixed;
  std::size_t count_ = 0;
  unsigned flags_ = 0;
  std::uint32_t extra_left_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t stored_crc_ = 0;
};

class GzipCodec final : public Codec {
 public:
  GzipCodec() { restart(); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!header_whole_) {
      const GzipHeader::Result header = header_.read(in, in_left);
      if (header == GzipHeader::Result::kRefused) return Step::kDamaged;
      if (header == GzipHeader::Result::kMore) return Step::kGoing;
      header_whole_ = true;
    }
    // The library takes 32-bit counts; what it leaves of a larger count
    // comes back in the next call.
    const std::size_t in_taken = in_left < kUint32Max ? in_left : kUint32Max;
    const std::size_t out_taken = out_left < kUint32Max ? out_left : kUint32Max;
    state_->next_in = const_cast<unsigned char*>(in);
    state_->avail_in = static_cast<std::uint32_t>(in_taken);
    state_->next_out = out;
    state_->avail_out = static_cast<std::uint32_t>(out_taken);
    const int result = isal_inflate(state_.get());
    in_left -= in_taken - state_->avail_in;
    out_left -= out_taken - state_->avail_out;
    in = state_->next_in;
    out = state_->next_out;
    if (result != ISAL_DECOMP_OK) return Step::kDamaged;
    return state_->block_state == ISAL_BLOCK_FINISH ? Step::kStreamEnd : Step::kGoing;
  }

  bool restart() override {
    header_ = GzipHeader();
    header_whole_ = false;
    isal_inflate_init(state_.get());
    // The header is read here: the library's own reading of it gets the
    // header CRC wrong when the header comes in pieces. The library checks
    // the trailer's CRC and length.
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    return true;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 0x1f; }

  AfterStream after_stream() const override { return AfterStream::kAnything; }

 private:
  static constexpr std::size_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
  std::unique_ptr<inflate_state> state_ = std::make_unique<inflate_state>();
  GzipHeader header_;
  bool header_whole_ = false;
};

class Bzip2Codec final : public Codec {
 public:
  Bzip2Codec() { restart(); }
  ~Bzip2Codec() override { close(); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!open_) return Step::kNoMemory;
    const std::size_t in_taken = in_left < kUintMax ? in_left : kUintMax;
    const std::size_t out_taken = out_left < kUintMax ? out_left : kUintMax;
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    stream_.avail_in = static_cast<unsigned>(in_taken);
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(out_taken);
    const int result = BZ2_bzDecompress(&stream_);
    in += in_taken - stream_.avail_in;
    in_left -= in_taken - stream_.avail_in;
    out += out_taken - stream_.avail_out;
    out_left -= out_taken - stream_.avail_out;
    if (result == BZ_STREAM_END) return Step::kStreamEnd;
    if (result == BZ_MEM_ERROR) return Step::kNoMemory;
    return result == BZ_OK ? Step::kGoing : Step::kDamaged;
  }

  bool restart() override {
    close();
    stream_ = bz_stream();
    open_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return open_;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 'B'; }

  AfterStream after_stream() const override { return AfterStream::kAnything; }

 private:
  static constexpr std::size_t kUintMax = std::numeric_limits<unsigned>::max();

  void close() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
    open_ = false;
  }

  bz_stream stream_ = bz_stream();
  bool open_ = false;
};

class XzCodec final : public Codec {
 public:
  XzCodec() { restart(); }
  ~XzCodec() override { lzma_end(&stream_); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!open_) return Step::kNoMemory;
    stream_.next_in = in;
    stream_.avail_in = in_left;
    stream_.next_out = out;
    stream_.avail_out = out_left;
    // Each stream is decoded on its own, so that it knows where it ends; a
    // decoder that ran out of input waits for more, and the caller tells
    // when no more comes.
    const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
    in = stream_.next_in;
    in_left = stream_.avail_in;
    out = stream_.next_out;
    out_left = stream_.avail_out;
    if (result == LZMA_OK || result == LZMA_BUF_ERROR) return Step::kGoing;
    if (result == LZMA_STREAM_END) return Step::kStreamEnd;
    if (result == LZMA_MEM_ERROR) return Step::kNoMemory;
    if (result == LZMA_MEMLIMIT_ERROR) return Step::kOverLimit;
    return Step::kDamaged;
  }

  bool restart() override {
    open_ = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) == LZMA_OK;
    return open_;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 0xfd; }

  AfterStream after_stream() const override { return AfterStream::kStreamPadding; }

  // After the limit was met the decoder tells what the block would need.
  Need over_limit() override { return {lzma_memusage(&stream_), kXzMemoryLimit}; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool open_ = false;
};

class ZstdCodec final : public Codec {
 public:
  ZstdCodec() {
    if (context_ != nullptr) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLog);
  }
  ~ZstdCodec() override { ZSTD_freeDCtx(context_); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (context_ == nullptr) return Step::kNoMemory;
    ZSTD_inBuffer input = {in, in_left, 0};
    ZSTD_outBuffer output = {out, out_left, 0};
    const std::size_t offered = offer_frame_header(in, in_left);
    const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
    // A failed call tells no position: the header may be all it was given.
    header_length_ += ZSTD_isError(result) || input.pos > offered ? offered : input.pos;
    in += input.pos;
    in_left -= input.pos;
    out += output.pos;
    out_left -= output.pos;
    if (ZSTD_isError(result)) {
      switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_memory_allocation: return Step::kNoMemory;
        case ZSTD_error_frameParameter_windowTooLarge: return Step::kOverLimit;
        default: return Step::kDamaged;
      }
    }
    // 0 tells that a frame is whole and all of it given out; it is told
    // only by the call that finished the frame.
    if (result == 0 && (input.pos > 0 || output.pos > 0)) {
      header_length_ = 0;
      return Step::kStreamEnd;
    }
    return Step::kGoing;
  }

  bool restart() override {
    header_length_ = 0;
    return context_ != nullptr && !ZSTD_isError(ZSTD_DCtx_reset(context_, ZSTD_reset_session_only));
  }

  bool may_begin_stream(unsigned char first) const override {
    return first == 0x28 || (first & 0xF0) == 0x50;
  }

  AfterStream after_stream() const override { return AfterStream::kNothing; }

  // The library refuses the frame once its header is whole, and the header
  // tells the window it asked for.
  Need over_limit() override { return {frame_window(), kZstdWindowLimit}; }

 private:
  static constexpr int kWindowLog = 31;
  static_assert(std::uint64_t{1} << kWindowLog == kZstdWindowLimit);

  // The window that the frame header kept declares, read as the format
  // lays it out (the library's own parser refuses the windows it cannot
  // decode): after the magic number, the descriptor byte, then either a
  // window byte, or in a single-segment frame the dictionary id and the
  // content size, which is then the window.
  std::uint64_t frame_window() const {
    constexpr std::size_t kDescriptor = 4;
    if (header_length_ <= kDescriptor + 1) return 0;
    const unsigned descriptor = header_[kDescriptor];
    if ((descriptor & 0x20) == 0) {
      const unsigned window = header_[kDescriptor + 1];
      const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
      return base + base / 8 * (window & 7);
    }
    constexpr std::size_t kIdSizes[] = {0, 1, 2, 4};
    constexpr std::size_t kContentSizes[] = {1, 2, 4, 8};
    const std::size_t at = kDescriptor + 1 + kIdSizes[descriptor & 3];
    const std::size_t size = kContentSizes[descriptor >> 6];
    if (header_length_ < at + size) return 0;
    std::uint64_t content = 0;
    for (std::size_t i = size; i-- > 0;) content = content << 8 | header_[at + i];
    return size == 2 ? content + 256 : content;
  }

  // Copies what may be the next bytes of the frame's header after those
  // kept; returns how many. The caller keeps those that the library took.
  std::size_t offer_frame_header(const unsigned char* in, std::size_t in_left) {
    const std::size_t room = sizeof header_ - header_length_;
    const std::size_t offered = in_left < room ? in_left : room;
    if (offered > 0) std::memcpy(header_ + header_length_, in, offered);
    return offered;
  }

  ZSTD_DCtx* context_ = ZSTD_createDCtx();
  // The longest frame header: magic, descriptor, dictionary id, content size.
  unsigned char header_[18] = {};
  std::size_t header_length_ = 0;
};

// The byte source over a codec: reads compressed bytes into the input
// buffer, decodes them a buffer at a time into the output buffer, and gives
// them out from there.
class Decompressor final : public ByteSource {
 public:
  Decompressor(Compression compression, std::unique_ptr<Codec> codec,
               std::unique_ptr<ByteSource> compressed)
      : name_(compression_name(compression)),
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
        fail(std::string(name_) + " data is damaged");
      } else if (step == Codec::Step::kNoMemory) {
        fail_for_memory();
      } else if (step == Codec::Step::kOverLimit) {
        fail_over_limit();
      } else if (!moved && in_left_ == 0 && input_ended_) {
        fail(std::string(name_) + " data is cut short");
      } else if (!moved && in_left_ > 0) {
        // A decoder that has input and room for output and uses neither
        // would never move again.
        fail(std::string(name_) + " data is damaged");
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
        fail(std::string(name_) + " data is damaged");
      }
      return;
    }
    const bool begins = codec_->may_begin_stream(*in_next_);
    if (!begins && rule == Codec::AfterStream::kAnything) {
      state_ = State::kEnded;
    } else if (!begins || !padding_whole || (zeros > 0 && rule == Codec::AfterStream::kNothing)) {
      fail(std::string(name_) + " data is damaged");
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
    fail(std::string("not enough memory for ") + name_ + " data");
    memory_failure_ = true;
  }

  // In whole MiB, the need rounded up, so that it never reads as the limit.
  void fail_over_limit() {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const Codec::Need need = codec_->over_limit();
    const std::uint64_t asked = need.asked / kMiB + (need.asked % kMiB != 0 ? 1 : 0);
    fail(std::string(name_) + " data needs " + std::to_string(asked) +
         " MiB of memory, over the limit of " + std::to_string(need.limit / kMiB) + " MiB");
    memory_failure_ = true;
  }

  const char* name_;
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
  for (const Magic& magic : kMagics) {
    if (count >= magic.length && std::memcmp(first, magic.bytes, magic.length) == 0) {
      if (magic.compression == Compression::kBzip2 &&
          (count < 4 || first[3] < '1' || first[3] > '9')) {
        continue;
      }
      return magic.compression;
    }
  }
  return is_zstd_skippable(first, count) ? Compression::kZstd : Compression::kNone;
}

const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "gzip";
    case Compression::kBzip2: return "bzip2";
    case Compression::kXz: return "xz";
    case Compression::kZstd: return "zstd";
    case Compression::kNone: break;
  }
  return "";
}

std::unique_ptr<ByteSource> make_decompressor(Compression compression,
                                              std::unique_ptr<ByteSource> compressed,
                                              [[maybe_unused]] int threads) {
  std::unique_ptr<Codec> codec;
  switch (compression) {
    case Compression::kGzip: codec = std::make_unique<GzipCodec>(); break;
    case Compression::kBzip2: codec = std::make_unique<Bzip2Codec>(); break;
    case Compression::kXz: codec = std::make_unique<XzCodec>(); break;
    case Compression::kZstd: codec = std::make_unique<ZstdCodec>(); break;
    case Compression::kNone: return compressed;
  }
  return std::make_unique<Decompressor>(compression, std::move(codec), std::move(compressed));
}

}  // namespace kippa
