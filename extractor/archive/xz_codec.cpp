#include <lzma.h>

#include "extractor/archive/codec.h"
#include "extractor/archive/decompress.h"

namespace kippa {
namespace {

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

}  // namespace

std::unique_ptr<Codec> make_xz_codec() { return std::make_unique<XzCodec>(); }

}  // namespace kippa
