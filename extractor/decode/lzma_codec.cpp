#include <lzma.h>

#include "extractor/decode/codec.h"
#include "extractor/decode/decompress.h"
#include "extractor/decode/liblzma_step.h"

namespace kippa {
namespace {

// The legacy lzma format: one stream, nothing after it.
class LzmaCodec final : public Codec {
 public:
  LzmaCodec() { restart(); }
  ~LzmaCodec() override { lzma_end(&stream_); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!open_) return Step::kNoMemory;
    return liblzma_step(stream_, LZMA_RUN, in, in_left, out, out_left);
  }

  bool restart() override {
    open_ = lzma_alone_decoder(&stream_, kXzMemoryLimit) == LZMA_OK;
    return open_;
  }

  bool may_begin_stream(unsigned char) const override { return false; }

  AfterStream after_stream() const override { return AfterStream::kNothing; }

  Need over_limit() override { return {lzma_memusage(&stream_), kXzMemoryLimit}; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Codec> make_lzma_codec() { return std::make_unique<LzmaCodec>(); }

}  // namespace kippa
