#include <lzma.h>

#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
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

  const char* name() const override { return "lzma"; }

  Need over_limit() override { return {lzma_memusage(&stream_), kXzMemoryLimit}; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool open_ = false;
};

}  // namespace

KIPPA_DECODER(lzma) {
  return make_codec_decoder(std::make_unique<LzmaCodec>(), std::move(compressed));
}

// The legacy lzma header: a properties byte, the dictionary size and the
// uncompressed size, little-endian; the range coder's first byte, always
// 0, follows it.
namespace {
constexpr std::size_t kLzmaHeader = 13;
}  // namespace

// Whether `first` begins as the lzma tools begin a stream. With no magic,
// all of it is asked for: properties that liblzma takes (lc + lp at most
// 4), a dictionary of 4 KiB or more that is 2^n or 2^n + 2^(n-1) (or the
// largest, 0xFFFFFFFF), a size unknown (all ones) or under 256 GiB, and
// the zero byte after the header.
bool is_lzma_header(const unsigned char* first, std::size_t count) {
  if (count <= kLzmaHeader || first[kLzmaHeader] != 0) return false;
  const unsigned properties = first[0];
  if (properties >= 9 * 5 * 5) return false;
  const unsigned lc = properties % 9, lp = properties / 9 % 5;
  if (lc + lp > 4) return false;
  std::uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | first[i];
  if (dictionary != 0xFFFFFFFF) {
    if (dictionary < 4096) return false;
    const std::uint32_t top = std::uint32_t{1} << (31 - __builtin_clz(dictionary));
    if (dictionary != top && dictionary != top + top / 2) return false;
  }
  std::uint64_t size = 0;
  for (int i = 12; i >= 5; --i) size = size << 8 | first[i];
  return size == UINT64_MAX || size < (std::uint64_t{1} << 38);
}

}  // namespace kippa
