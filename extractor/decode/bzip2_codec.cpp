/*
 * Puts libbzip2's streaming decompressor behind the Codec interface and chooses how bzip2 data is
 * decoded. With more than one thread the compressed source goes to the parallel decoder, otherwise
 * to a byte source over one codec made here; the parallel decoder uses the same codec when it
 * hands the rest over. The library's state is one bz_stream, and open_ tells whether it must be
 * released.
 */
#include <bzlib.h>

#include <limits>

#include "extractor/decode/bzip2_parallel.h"
#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/decompress.h"

namespace kippa {
namespace {

class Bzip2Codec final : public Codec {
 public:
  Bzip2Codec() { restart(); }
  ~Bzip2Codec() override { close(); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!open_) return Step::kNoMemory;
    // The library counts buffers in unsigned int, so a larger one is offered in part and the next
    // call goes on from there.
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
    // Releases the stream before, whose state would leak if it were overwritten.
    close();
    stream_ = bz_stream();
    open_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return open_;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 'B'; }

  AfterStream after_stream() const override { return AfterStream::kAnything; }

  const char* name() const override { return "bzip2"; }

 private:
  static constexpr std::size_t kUintMax = std::numeric_limits<unsigned>::max();

  void close() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
    open_ = false;
  }

  bz_stream stream_ = bz_stream();
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Codec> make_bzip2_codec() { return std::make_unique<Bzip2Codec>(); }

// The blocks are decoded apart on several threads.
KIPPA_DECODER(bzip2) {
  if (threads > 1) return make_parallel_bzip2(std::move(compressed), threads);
  return make_codec_decoder(make_bzip2_codec(), std::move(compressed));
}

}  // namespace kippa
