// The decoders that take several threads (xz's blocks, bzip2's) give
// exactly what they give on one: the same bytes, up to the same byte where
// a broken stream fails, with the same text.
#include <bzlib.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/decode/bzip2_parallel.h"
#include "extractor/decode/decompress.h"

namespace kippa {
namespace {

using Bytes = std::string;

// Lines with numbers, with stretches of noise that do not compress, so
// that compressed bytes of every kind lie at every place.
Bytes payload(std::size_t size) {
  Bytes text;
  unsigned noise = 12345;
  for (unsigned n = 0; text.size() < size; ++n) {
    text += "line " + std::to_string(n * 2654435761u % 1000003) + " of the payload\n";
    if (n % 97 == 0) {
      for (int i = 0; i < 300; ++i) {
        noise = noise * 1103515245u + 12345u;
        text += static_cast<char>(noise >> 24);
      }
    }
  }
  text.resize(size);
  return text;
}

// An xz stream in blocks of `block_size`, each with its sizes recorded.
Bytes xz_blocks(const Bytes& data, std::uint64_t block_size) {
  lzma_mt options = {};
  options.threads = 2;
  options.block_size = block_size;
  options.preset = 1;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder_mt(&stream, &options), LZMA_OK);
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

Bytes bzip2_level(const Bytes& data, int level) {
  Bytes out(data.size() + data.size() / 100 + 600, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), level, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// The compressed bytes, given in reads of a prime size.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  long read(void* buffer, std::size_t count) override {
    std::size_t step = count < 70001 ? count : 70001;
    if (step > bytes_.size() - at_) step = bytes_.size() - at_;
    std::memcpy(buffer, bytes_.data() + at_, step);
    at_ += step;
    return static_cast<long>(step);
  }
  std::string error_text() override { return "memory source"; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// Everything read_some() gives, then how it ended.
Bytes decode_all(Compression compression, const Bytes& compressed, int threads) {
  auto source = make_decompressor(compression, std::make_unique<MemorySource>(compressed), threads);
  Bytes out;
  std::vector<char> buffer(100000);
  for (;;) {
    const long got = source->read_some(buffer.data(), buffer.size());
    if (got == 0) return out + "|end";
    if (got < 0) return out + "|" + source->error_text();
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

TEST(ThreadedDecodeTest, EveryStreamSoundOrBrokenDecodesAsOnOneThread) {
  const Bytes data = payload(1200000);
  struct Form {
    const char* name;
    Compression compression;
    Bytes bytes;
  };
  const Bytes bzip2_one = bzip2_level(data, 1);
  const Form forms[] = {
      {"xz in blocks of 100 kB", Compression::kXz, xz_blocks(data, 100000)},
      {"xz in one block", Compression::kXz, xz_blocks(data, 1 << 24)},
      {"xz, two streams", Compression::kXz, xz_blocks(data, 300000) + xz_blocks(data, 70000)},
      {"bzip2 -1", Compression::kBzip2, bzip2_one},
      {"bzip2 -9", Compression::kBzip2, bzip2_level(data, 9)},
      {"bzip2, two streams", Compression::kBzip2, bzip2_one + bzip2_level(data, 2)},
  };
  for (const Form& form : forms) {
    const std::size_t size = form.bytes.size();
    std::vector<std::pair<std::string, Bytes>> faults = {{"sound", form.bytes}};
    for (std::size_t at : {std::size_t{5}, std::size_t{20}, size / 7, size / 3, size / 2,
                           size * 5 / 6, size - 20, size - 9, size - 2, size - 1}) {
      Bytes flipped = form.bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x04);
      faults.emplace_back("byte " + std::to_string(at) + " flipped", flipped);
    }
    // A block's mark written inside a block: a place that looks like a
    // block's end and is none.
    for (std::size_t at : {size / 3, size * 3 / 5}) {
      Bytes marked = form.bytes;
      marked.replace(at, 6, "\x31\x41\x59\x26\x53\x59");
      faults.emplace_back("a mark written at " + std::to_string(at), marked);
    }
    for (std::size_t at :
         {std::size_t{3}, std::size_t{13}, size / 4, size / 2, size - 5, size - 1}) {
      faults.emplace_back("cut at " + std::to_string(at), form.bytes.substr(0, at));
    }
    for (const auto& [fault, bytes] : faults) {
      SCOPED_TRACE(std::string(form.name) + ", " + fault);
      const Bytes one = decode_all(form.compression, bytes, 1);
      EXPECT_TRUE(decode_all(form.compression, bytes, 6) == one);
      if (fault == "sound") {
        const Bytes whole = form.name == std::string("xz, two streams") ||
                                    form.name == std::string("bzip2, two streams")
                                ? data + data
                                : data;
        EXPECT_TRUE(one == whole + "|end");
      }
    }
  }
}

// A block whose end lies farther than looked for is decoded on by one
// decoder behind a lead block of its own: a sound stream still reads whole
// and ends sound, its closing CRC right, from blocks at every bit.
TEST(ThreadedDecodeTest, ABlockTooLongToEndIsDecodedOnByOneDecoder) {
  Bytes data = payload(350000);
  unsigned noise = 99;
  for (int i = 0; i < 250000; ++i) {
    noise = noise * 1103515245u + 12345u;
    data += static_cast<char>(noise >> 23);
  }
  data += payload(150000);
  const Bytes compressed = bzip2_level(data, 1) + bzip2_level(data.substr(0, 123456), 1);
  const Bytes want = data + data.substr(0, 123456) + "|end";
  for (std::uint64_t farthest : {std::uint64_t{1000}, std::uint64_t{30000}, std::uint64_t{80000}}) {
    SCOPED_TRACE("farthest " + std::to_string(farthest));
    auto source = make_parallel_bzip2(std::make_unique<MemorySource>(compressed), 3, farthest);
    Bytes out;
    std::vector<char> buffer(65536);
    for (;;) {
      const long got = source->read_some(buffer.data(), buffer.size());
      if (got <= 0) {
        out += got == 0 ? "|end" : "|" + source->error_text();
        break;
      }
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    EXPECT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want) << out.substr(out.rfind('|'));
  }
}

}  // namespace
}  // namespace kippa
