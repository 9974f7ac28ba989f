#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>

#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/decompress.h"
#include "extractor/decode/skippable_frames.h"

namespace kippa {
namespace {

class ZstdCodec final : public BlockPacedCodec {
 public:
  ZstdCodec() : BlockPacedCodec(kFirstInput, kBlockHeader) {
    if (context_ != nullptr) ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLog);
  }
  ~ZstdCodec() override { ZSTD_freeDCtx(context_); }

  bool restart() override {
    header_length_ = 0;
    restart_pacing();
    return context_ != nullptr && !ZSTD_isError(ZSTD_DCtx_reset(context_, ZSTD_reset_session_only));
  }

  bool may_begin_stream(unsigned char first) const override {
    return first == 0x28 || (first & 0xF0) == 0x50;
  }

  AfterStream after_stream() const override { return AfterStream::kNothing; }

  const char* name() const override { return "zstd"; }

  // The library refuses the frame once its header is whole, and the header
  // tells the window it asked for.
  Need over_limit() override { return {frame_window(), kZstdWindowLimit}; }

 private:
  static constexpr int kWindowLog = 31;
  // What a frame's first call is given: the magic number and the frame
  // header's descriptor, after which the library tells what it wants.
  static constexpr std::size_t kFirstInput = 5;
  static constexpr std::size_t kBlockHeader = 3;

  Step call(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
            std::size_t& out_left) override {
    if (context_ == nullptr) return Step::kNoMemory;
    ZSTD_inBuffer input = {in, in_left, 0};
    ZSTD_outBuffer output = {out, out_left, 0};
    const std::size_t offered = offer_frame_header(in, in_left);
    const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
    // A failed call tells no position: the header may be all it was given.
    header_length_ += ZSTD_isError(result) || input.pos > offered ? offered : input.pos;
    if (ZSTD_isError(result)) {
      switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_memory_allocation: return Step::kNoMemory;
        case ZSTD_error_frameParameter_windowTooLarge: return Step::kOverLimit;
        default: return Step::kDamaged;
      }
    }
    paced(result, output.pos == out_left);
    in += input.pos;
    in_left -= input.pos;
    out += output.pos;
    out_left -= output.pos;
    // 0 tells that a frame is whole and all of it given out; it is told
    // only by the call that finished the frame.
    if (result == 0 && (input.pos > 0 || output.pos > 0)) {
      header_length_ = 0;
      return Step::kStreamEnd;
    }
    return Step::kGoing;
  }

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

}  // namespace

std::unique_ptr<Codec> make_zstd_codec() { return std::make_unique<ZstdCodec>(); }

// Skippable frames at the start are passed over, and lz4 read if lz4
// follows them.
KIPPA_DECODER(zstd) {
  return make_codec_decoder(make_leading_frames_codec(), std::move(compressed));
}

}  // namespace kippa
