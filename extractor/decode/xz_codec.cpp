#include <lzma.h>

#include <cstdint>

#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/decompress.h"
#include "extractor/decode/liblzma_step.h"

namespace kippa {
namespace {

class XzCodec final : public Codec {
 public:
  // On more than one thread the blocks whose sizes the stream records
  // (those of `xz -T`) are decoded apart, as many at once as the threads
  // and kXzThreadingLimit allow; other streams decode as on one thread.
  explicit XzCodec(int threads) : threads_(threads) { restart(); }
  ~XzCodec() override { lzma_end(&stream_); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!chosen_) choose_decoder(in, in_left);
    if (!open_) return Step::kNoMemory;
    // Each stream is decoded on its own, so that it knows where it ends; a
    // decoder that ran out of input waits for more, and the caller tells
    // when no more comes.
    //
    // The caller gives no input only once the input has ended. The decoder
    // on threads is then told to finish: until told, it would hold back
    // what its threads decoded of the block that the input ends in.
    return liblzma_step(stream_, threaded_ && in_left == 0 ? LZMA_FINISH : LZMA_RUN, in, in_left,
                        out, out_left);
  }

  // On several threads the decoder is chosen by the stream's first bytes.
  bool restart() override {
    chosen_ = threads_ <= 1;
    threaded_ = false;
    open_ = true;
    if (chosen_) open_ = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) == LZMA_OK;
    return open_;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 0xfd; }

  AfterStream after_stream() const override { return AfterStream::kStreamPadding; }

  const char* name() const override { return "xz"; }

  // After the limit was met the decoder tells what the block would need.
  Need over_limit() override { return {lzma_memusage(&stream_), kXzMemoryLimit}; }

 private:
  // The decoder on threads where the first block header, whole among the
  // stream's first bytes at `in`, records the block's sizes (else there
  // is nothing to decode apart) and asks for well under the limit (half
  // of it: a stream near or over the limit goes to the one-thread decoder,
  // which refuses it telling what it needs, where the threaded one cannot
  // tell). Anything else, an unsound header too, goes to the one-thread
  // decoder.
  void choose_decoder(const unsigned char* in, std::size_t in_left) {
    chosen_ = true;
    if (splits_into_blocks(in, in_left)) {
      lzma_mt options = {};
      options.threads = static_cast<std::uint32_t>(threads_);
      // No timeout: a call waits until its threads give output.
      options.timeout = 0;
      options.memlimit_threading = xz_threading_limit();
      options.memlimit_stop = kXzMemoryLimit;
      open_ = lzma_stream_decoder_mt(&stream_, &options) == LZMA_OK;
      threaded_ = true;
    } else {
      open_ = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) == LZMA_OK;
    }
  }

  static bool splits_into_blocks(const unsigned char* in, std::size_t in_left) {
    lzma_stream_flags flags;
    if (in_left <= LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, in) != LZMA_OK ||
        in[LZMA_STREAM_HEADER_SIZE] == 0) {
      return false;
    }
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block = {};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(in[LZMA_STREAM_HEADER_SIZE]);
    if (in_left < LZMA_STREAM_HEADER_SIZE + block.header_size ||
        lzma_block_header_decode(&block, nullptr, in + LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
      return false;
    }
    const std::uint64_t need = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, nullptr);
    return block.compressed_size != LZMA_VLI_UNKNOWN &&
           block.uncompressed_size != LZMA_VLI_UNKNOWN && need < kXzMemoryLimit / 2;
  }

  int threads_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool chosen_ = false;
  bool threaded_ = false;
  bool open_ = false;
};

}  // namespace

// Refuses a stream whose decoder needs more than kXzMemoryLimit. With
// more than one of `threads`, blocks are decoded on that many threads.
KIPPA_DECODER(xz) {
  return make_codec_decoder(std::make_unique<XzCodec>(threads), std::move(compressed));
}

std::uint64_t xz_threading_limit() {
  const std::uint64_t quarter = lzma_physmem() / 4;
  return quarter != 0 && quarter < kXzThreadingLimit ? quarter : kXzThreadingLimit;
}

}  // namespace kippa
