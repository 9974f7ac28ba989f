/*
 * Decodes the legacy lzma format through liblzma, lending the caller's buffers to the library for
 * each call and translating its result codes into steps. restart() opens the decoder, and decoding
 * depends on its success.
 */
#include <lzma.h>

#include "extractor/archive/codec.h"
#include "extractor/archive/decompress.h"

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
    stream_.next_in = in;
    stream_.avail_in = in_left;
    stream_.next_out = out;
    stream_.avail_out = out_left;
    const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
    in = stream_.next_in;
    // The positions are handed back before the result is judged, so they are right for every
    // outcome.
    in_left = stream_.avail_in;
    out = stream_.next_out;
    out_left = stream_.avail_out;
    // LZMA_BUF_ERROR means only that no progress was possible; more input or room lets decoding go
    // on.
    if (result == LZMA_OK || result == LZMA_BUF_ERROR) return Step::kGoing;
    if (result == LZMA_STREAM_END) return Step::kStreamEnd;
    if (result == LZMA_MEM_ERROR) return Step::kNoMemory;
    if (result == LZMA_MEMLIMIT_ERROR) return Step::kOverLimit;
    return Step::kDamaged;
  }

  bool restart() override {
    // liblzma allows a used stream to be initialised again without lzma_end().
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
