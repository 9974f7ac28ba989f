/*
 * Passes over the skippable frames that open a stream, however its bytes are split between calls,
 * then makes the codec for what follows and forwards each later decode to it. Until that codec
 * exists no output is made. The byte that decides it is looked at but not consumed, so the codec
 * gets its frame whole.
 */
#include "extractor/decode/skippable_frames.h"

namespace kippa {

bool is_skippable(const unsigned char* first, std::size_t count) {
  return count >= 4 && (first[0] & 0xF0) == 0x50 && first[1] == 0x2A && first[2] == 0x4D &&
         first[3] == 0x18;
}

namespace {

class LeadingFramesCodec final : public Codec {
 public:
  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    // Noted before the loop, which may itself bring in_left to 0: input used up here does not mean
    // that the input has ended.
    const bool given_input = in_left > 0;
    while (!codec_ && in_left > 0) {
      if (skip_left_ > 0) {
        const std::size_t step = in_left < skip_left_ ? in_left : skip_left_;
        in += step;
        in_left -= step;
        skip_left_ -= step;
      } else if (header_length_ == 0 && (*in & 0xF0) != 0x50) {
        choose(*in == 0x04);
      } else {
        header_[header_length_++] = *in++;
        --in_left;
        if (header_length_ < kSkippableHeader) continue;
        if (!is_skippable(header_, header_length_)) return Step::kDamaged;
        // skip_left_ is 0 here, so the size builds up from nothing, byte 7 down to byte 4: 10 01
        // 00 00 gives 0x110, 272 bytes to skip. After a size of 0 the next byte begins a frame.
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
  const char* name() const override { return codec_ ? codec_->name() : "zstd"; }

 private:
  void choose(bool lz4) { codec_ = lz4 ? make_lz4_codec() : make_zstd_codec(); }

  std::unique_ptr<Codec> codec_;
  unsigned char header_[kSkippableHeader] = {};
  std::size_t header_length_ = 0;
  std::uint64_t skip_left_ = 0;
};

}  // namespace

std::unique_ptr<Codec> make_leading_frames_codec() {
  return std::make_unique<LeadingFramesCodec>();
}

}  // namespace kippa
