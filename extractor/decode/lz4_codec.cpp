// For the error codes, to tell memory from damage.
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>

#include <cstddef>

#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/decompress.h"

namespace kippa {
namespace {

// lz4's frame format: frames and skippable frames one after another. The
// format bounds the decoder's memory (blocks of 4 MiB at most, a 64 KiB
// window), so no limit of its own is needed.
class Lz4Codec final : public BlockPacedCodec {
 public:
  Lz4Codec() : BlockPacedCodec(kMagicSize, kBlockHeader) {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) context_ = nullptr;
  }
  ~Lz4Codec() override { LZ4F_freeDecompressionContext(context_); }

  bool restart() override {
    if (context_ == nullptr) return false;
    LZ4F_resetDecompressionContext(context_);
    restart_pacing();
    return true;
  }

  bool may_begin_stream(unsigned char first) const override {
    return first == 0x04 || (first & 0xF0) == 0x50;
  }

  AfterStream after_stream() const override { return AfterStream::kNothing; }

  const char* name() const override { return "lz4"; }

 private:
  // What a frame's first call is given: the magic number, after which the
  // library tells what it wants.
  static constexpr std::size_t kMagicSize = 4;
  static constexpr std::size_t kBlockHeader = 4;

  Step call(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
            std::size_t& out_left) override {
    if (context_ == nullptr) return Step::kNoMemory;
    std::size_t used = in_left, made = out_left;
    const std::size_t result = LZ4F_decompress(context_, out, &made, in, &used, nullptr);
    if (LZ4F_isError(result)) {
      return LZ4F_getErrorCode(result) == LZ4F_ERROR_allocation_failed ? Step::kNoMemory
                                                                       : Step::kDamaged;
    }
    paced(result, made == out_left);
    in += used;
    in_left -= used;
    out += made;
    out_left -= made;
    // 0 once a frame (or a skippable frame) is whole and given out; the
    // context is then ready for the next.
    return result == 0 && (used > 0 || made > 0) ? Step::kStreamEnd : Step::kGoing;
  }

  LZ4F_dctx* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Codec> make_lz4_codec() { return std::make_unique<Lz4Codec>(); }

KIPPA_DECODER(lz4) { return make_codec_decoder(make_lz4_codec(), std::move(compressed)); }

}  // namespace kippa
