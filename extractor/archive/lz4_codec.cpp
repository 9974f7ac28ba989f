// For the error codes, to tell memory from damage.
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>

#include <cstddef>

#include "extractor/archive/codec.h"

namespace kippa {
namespace {

class Lz4Codec final : public Codec {
 public:
  Lz4Codec() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) context_ = nullptr;
  }
  ~Lz4Codec() override { LZ4F_freeDecompressionContext(context_); }

  // A call that fails tells nothing of what it made, so that the bytes
  // given out before a failure would depend on the buffers' sizes. Each
  // call is therefore given no more input than the library asks for (one
  // block, or a header, or the checksum), and none at all while it may
  // still hold output of the block before: a call that fails has then made
  // nothing, or only output of the block that failed.
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (context_ == nullptr) return Step::kNoMemory;
    if (may_hold_output_) {
      const unsigned char* none = in;
      std::size_t no_input = 0;
      const std::size_t room = out_left;
      const Step step = call(none, no_input, out, out_left);
      if (step != Step::kGoing || out_left < room) return step;
    }
    std::size_t given = in_left < wanted_ ? in_left : wanted_;
    const std::size_t before = given;
    const Step step = call(in, given, out, out_left);
    in_left -= before - given;
    return step;
  }

  bool restart() override {
    if (context_ == nullptr) return false;
    LZ4F_resetDecompressionContext(context_);
    wanted_ = kMagicSize;
    may_hold_output_ = false;
    return true;
  }

  bool may_begin_stream(unsigned char first) const override {
    return first == 0x04 || (first & 0xF0) == 0x50;
  }

  AfterStream after_stream() const override { return AfterStream::kNothing; }

 private:
  // What a frame's first call is given: the magic number, after which the
  // library tells what it wants.
  static constexpr std::size_t kMagicSize = 4;

  // One call of the library over `in_left` bytes, moving the four on.
  Step call(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
            std::size_t& out_left) {
    std::size_t used = in_left, made = out_left;
    const std::size_t result = LZ4F_decompress(context_, out, &made, in, &used, nullptr);
    if (LZ4F_isError(result)) {
      return LZ4F_getErrorCode(result) == LZ4F_ERROR_allocation_failed ? Step::kNoMemory
                                                                       : Step::kDamaged;
    }
    may_hold_output_ = made == out_left;
    in += used;
    in_left -= used;
    out += made;
    out_left -= made;
    // 0 once a frame (or a skippable frame) is whole and given out; the
    // context is then ready for the next.
    wanted_ = result == 0 ? kMagicSize : result;
    return result == 0 && (used > 0 || made > 0) ? Step::kStreamEnd : Step::kGoing;
  }

  LZ4F_dctx* context_ = nullptr;
  std::size_t wanted_ = kMagicSize;
  // The last call filled the output: the library may hold more of it.
  bool may_hold_output_ = false;
};

}  // namespace

std::unique_ptr<Codec> make_lz4_codec() { return std::make_unique<Lz4Codec>(); }

}  // namespace kippa
