#include "extractor/decode/decompress.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "extractor/decode/bzip2_parallel.h"
#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/memory_left.h"
#include "extractor/decode/skippable_frames.h"

namespace kippa {
namespace {

// One compression that kippa reads.
struct Format {
  Compression compression;
  // The bytes its streams begin with, and a further test of the first
  // bytes where those do not tell it all. A format with no magic is known
  // by the test alone, tried once no magic is there.
  std::string_view magic;
  bool (*begins)(const unsigned char* first, std::size_t count);
  // Its decoder over `compressed`, on `threads` threads in all where it
  // decodes pieces apart (1 or fewer: the caller's alone).
  std::unique_ptr<ByteSource> (*make)(std::unique_ptr<ByteSource> compressed, int threads);
  // The most memory that the decoder takes on more than one of `threads`
  // beyond what it takes on one; null where it decodes on one thread.
  std::uint64_t (*threaded_memory)(int threads);
  // How many of `threads` decode it beside workers that make files; null
  // where all of them do.
  int (*beside_workers)(int threads);
};

// The decoder of a codec made by `make_codec`.
template <std::unique_ptr<Codec> (*make_codec)()>
std::unique_ptr<ByteSource> decoder(std::unique_ptr<ByteSource> compressed, int) {
  return make_codec_decoder(make_codec(), std::move(compressed));
}

constexpr Format kFormats[] = {
    {Compression::kGzip, std::string_view("\x1f\x8b", 2), nullptr, decoder<make_gzip_codec>,
     nullptr, nullptr},
    // The fourth byte is the block size, '1' to '9'. The blocks are
    // decoded apart on several threads.
    {Compression::kBzip2, "BZh",
     [](const unsigned char* first, std::size_t count) {
       return count >= 4 && first[3] >= '1' && first[3] <= '9';
     },
     [](std::unique_ptr<ByteSource> compressed, int threads) {
       if (threads > 1) return make_parallel_bzip2(std::move(compressed), threads);
       return make_codec_decoder(make_bzip2_codec(), std::move(compressed));
     },
     parallel_bzip2_memory, nullptr},
    // liblzma's threads each hold a block, decoded whole, until the reader
    // takes it. Beside the workers, about half of the processors decode xz
    // as fast as all of them, and take less from the workers and the
    // memory (docs/speed.md).
    {Compression::kXz, std::string_view("\xfd\x37\x7a\x58\x5a\0", 6), nullptr,
     [](std::unique_ptr<ByteSource> compressed, int threads) {
       return make_codec_decoder(make_xz_codec(threads), std::move(compressed));
     },
     [](int threads) {
       return static_cast<std::uint64_t>(threads) * kThreadStack + xz_threading_limit();
     },
     [](int threads) { return threads > 2 ? threads / 2 + 1 : threads; }},
    // zstd is also what a stream is taken for when skippable frames run on
    // past its first bytes: lz4 may yet come behind them.
    {Compression::kZstd, std::string_view("\x28\xb5\x2f\xfd", 4), nullptr,
     [](std::unique_ptr<ByteSource> compressed, int) {
       return make_codec_decoder(make_leading_frames_codec(), std::move(compressed));
     },
     nullptr, nullptr},
    {Compression::kLz4, std::string_view("\x04\x22\x4d\x18", 4), nullptr, decoder<make_lz4_codec>,
     nullptr, nullptr},
    {Compression::kLzma, std::string_view(), is_lzma_header, decoder<make_lzma_codec>, nullptr,
     nullptr},
};

const Format* find_format(Compression compression) {
  for (const Format& format : kFormats) {
    if (format.compression == compression) return &format;
  }
  return nullptr;
}

bool begins_with(const unsigned char* first, std::size_t count, std::string_view magic) {
  return count >= magic.size() && std::memcmp(first, magic.data(), magic.size()) == 0;
}

}  // namespace

Compression detect_compression(const unsigned char* first, std::size_t count) {
  // Skippable frames are passed over as long as the block holds them; a
  // frame that the block does not hold whole is zstd's.
  std::size_t at = 0;
  while (is_skippable(first + at, count - at)) {
    if (count - at < kSkippableHeader) return Compression::kZstd;
    std::uint32_t size = 0;
    for (int i = 7; i >= 4; --i) size = size << 8 | first[at + i];
    if (size > count - at - kSkippableHeader) return Compression::kZstd;
    at += kSkippableHeader + size;
  }
  if (at > 0) {
    const bool lz4 = begins_with(first + at, count - at, find_format(Compression::kLz4)->magic);
    return lz4 ? Compression::kLz4 : Compression::kZstd;
  }
  for (const Format& format : kFormats) {
    if (!format.magic.empty() && begins_with(first, count, format.magic) &&
        (format.begins == nullptr || format.begins(first, count))) {
      return format.compression;
    }
  }
  for (const Format& format : kFormats) {
    if (format.magic.empty() && format.begins(first, count)) return format.compression;
  }
  return Compression::kNone;
}

std::unique_ptr<ByteSource> make_decompressor(Compression compression,
                                              std::unique_ptr<ByteSource> compressed, int threads) {
  const Format* format = find_format(compression);
  if (format == nullptr) return compressed;
  return format->make(std::move(compressed), threads);
}

std::uint64_t threaded_decoding_memory(Compression compression, int threads) {
  const Format* format = find_format(compression);
  if (threads <= 1 || format == nullptr || format->threaded_memory == nullptr) return 0;
  return format->threaded_memory(threads);
}

int decoding_threads(Compression compression, int threads, bool beside_workers) {
  const Format* format = find_format(compression);
  if (!beside_workers || format == nullptr || format->beside_workers == nullptr) return threads;
  return format->beside_workers(threads);
}

}  // namespace kippa
