/*
 * Picks the decoder for a compressed stream from a table that the rows of KIPPA_FORMATS are
 * expanded into. Detection compares a block's first bytes with the rows and gives a Compression
 * value. The other functions find that value's row again and call through its function pointers,
 * or fall back to a plain answer where there is no row or the pointer is null.
 */
#include "extractor/decode/decompress.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "extractor/decode/bzip2_parallel.h"
#include "extractor/decode/codec.h"
#include "extractor/decode/memory_left.h"
#include "extractor/decode/skippable_frames.h"

namespace kippa {
namespace {

// One compression that kippa reads: a row of formats.h, which tells its
// fields.
struct Format {
  Compression compression;
  std::string_view magic;
  bool (*begins)(const unsigned char* first, std::size_t count);
  std::unique_ptr<ByteSource> (*make)(std::unique_ptr<ByteSource> compressed, int threads);
  std::uint64_t (*threaded_memory)(int threads);
  int (*beside_workers)(int threads);
};

}  // namespace

// Each row's decoder, defined in its codec file.
#define KIPPA_DECLARE_DECODER(Value, name, ...) KIPPA_DECODER(name);
// Declared outside the unnamed namespace, as the definitions in the codec files could not be
// linked to functions local to this file.
KIPPA_FORMATS(KIPPA_DECLARE_DECODER)
#undef KIPPA_DECLARE_DECODER

namespace {

#define KIPPA_FORMAT_ROW(Value, name, magic, begins, threaded_memory, beside_workers) \
  {Compression::k##Value, magic, begins, make_##name##_decoder, threaded_memory, beside_workers},
constexpr Format kFormats[] = {KIPPA_FORMATS(KIPPA_FORMAT_ROW)};
#undef KIPPA_FORMAT_ROW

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
    // The size is stored low byte first, so it is built from byte 7 down: bytes 10 01 00 00 (hex)
    // give 0x110, or 272.
    for (int i = 7; i >= 4; --i) size = size << 8 | first[at + i];
    // Subtracting on this side cannot wrap, since the header is known to fit, whereas adding to a
    // huge size might. A frame that ends just where the block does passes, and leaves no bytes for
    // the lz4 test below.
    if (size > count - at - kSkippableHeader) return Compression::kZstd;
    at += kSkippableHeader + size;
  }
  if (at > 0) {
    const bool lz4 = begins_with(first + at, count - at, find_format(Compression::kLz4)->magic);
    return lz4 ? Compression::kLz4 : Compression::kZstd;
  }
  for (const Format& format : kFormats) {
    // An empty magic would match every block, so such rows wait for the second loop. "BZh0"
    // matches bzip2's magic but fails its test, and the search goes on.
    if (!format.magic.empty() && begins_with(first, count, format.magic) &&
        (format.begins == nullptr || format.begins(first, count))) {
      return format.compression;
    }
  }
  for (const Format& format : kFormats) {
    // begins is called without a null check, so a row with no magic must have a test.
    if (format.magic.empty() && format.begins(first, count)) return format.compression;
  }
  return Compression::kNone;
}

std::unique_ptr<ByteSource> make_decompressor(Compression compression,
                                              std::unique_ptr<ByteSource> compressed, int threads) {
  const Format* format = find_format(compression);
  // kNone has no row, and its source is handed back as it came.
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
  // For xz, 8 threads become 5 and 3 become 2, while 1 and 2 stay as they are.
  return format->beside_workers(threads);
}

}  // namespace kippa
