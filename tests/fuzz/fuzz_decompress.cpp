// Fuzz target: the input as a compressed stream. Its first byte chooses the
// compression (0: as detected from the rest, 1 to 6: gzip, bzip2, xz,
// zstd, legacy lzma, lz4) and the size of a reader's pieces; the rest is
// the stream. The stream is read twice, once in pieces of 1 MiB and once
// in smaller pieces, and both readings must end alike: the same end or
// failure, the same failure text and kind, and for xz, lzma and zstd the
// same bytes given out before the end or the failure. (ISA-L's inflate,
// libbz2 and LZ4F, in a stored lz4 block whose checksum fails, may lose
// part of what they gave out in the call that fails, so theirs depends on
// where the pieces fall; their bytes are compared only when the stream
// ends whole.) Memory is bounded by the decoders' own limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "extractor/decode/byte_source.h"
#include "extractor/decode/decompress.h"

namespace {

using kippa::ByteSource;
using kippa::Compression;

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  long read(void* buffer, std::size_t count) override {
    const std::size_t left = size_ - position_;
    const std::size_t step = count < left ? count : left;
    if (step > 0) std::memcpy(buffer, data_ + position_, step);
    position_ += step;
    return static_cast<long>(step);
  }

  std::string error_text() override { return "no read fails here"; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

struct Reading {
  std::string bytes;
  bool failed = false;
  std::string failure;
  bool for_memory = false;
};

// The smallest piece of a reading. With less room than this, ISA-L's
// inflate decodes into a buffer of its own first, and a failure there
// loses what it held of the bytes before it.
constexpr std::size_t kLeastPiece = 32 * 1024;

// At most this much of what a stream gives is kept; a stream that gives
// more is read no further in either reading.
constexpr std::size_t kMostKept = 8 << 20;

Reading read_whole(Compression compression, const std::uint8_t* data, std::size_t size,
                   std::size_t piece) {
  auto source = kippa::make_decompressor(compression, std::make_unique<MemorySource>(data, size));
  Reading reading;
  std::string buffer(piece, '\0');
  while (reading.bytes.size() < kMostKept) {
    const long got = source->read_some(buffer.data(), piece);
    if (got < 0) {
      reading.failed = true;
      reading.failure = source->error_text();
      reading.for_memory = source->failed_for_memory();
      break;
    }
    if (got == 0) break;
    reading.bytes.append(buffer, 0, static_cast<std::size_t>(got));
  }
  if (reading.bytes.size() > kMostKept) reading.bytes.resize(kMostKept);
  return reading;
}

[[noreturn]] void fail(const char* what, const Reading& a, const Reading& b) {
  std::fprintf(stderr, "fuzz_decompress: %s: %zu bytes, %s \"%s\" against %zu bytes, %s \"%s\"\n",
               what, a.bytes.size(), a.failed ? "failed" : "ended", a.failure.c_str(),
               b.bytes.size(), b.failed ? "failed" : "ended", b.failure.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned choice = data[0];
  const std::uint8_t* stream = data + 1;
  const std::size_t stream_size = size - 1;
  constexpr Compression kChosen[] = {Compression::kGzip, Compression::kBzip2, Compression::kXz,
                                     Compression::kZstd, Compression::kLzma,  Compression::kLz4};
  const unsigned which = choice % 7;
  const Compression compression =
      which == 0 ? kippa::detect_compression(stream, stream_size) : kChosen[which - 1];
  if (compression == Compression::kNone) return 0;
  const std::size_t small = kLeastPiece + (choice >> 3) * 4099;
  const Reading whole = read_whole(compression, stream, stream_size, 1 << 20);
  const Reading pieces = read_whole(compression, stream, stream_size, small);
  if (whole.bytes.size() == kMostKept || pieces.bytes.size() == kMostKept) return 0;
  const bool exact = compression == Compression::kXz || compression == Compression::kLzma ||
                     compression == Compression::kZstd;
  if ((exact || !whole.failed) && whole.bytes != pieces.bytes) {
    fail("different bytes", whole, pieces);
  }
  if (whole.failed != pieces.failed || whole.failure != pieces.failure ||
      whole.for_memory != pieces.for_memory) {
    fail("different ends", whole, pieces);
  }
  return 0;
}
