#include "extractor/decode/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/extractor/decode/compressed_bytes.h"

namespace kippa {
namespace {

using kippa_test::Bytes;
using kippa_test::bzip2_bytes;
using kippa_test::Compressor;
using kippa_test::deflated;
using kippa_test::gzip_bytes;
using kippa_test::kCompressors;
using kippa_test::lz4_bytes;
using kippa_test::lzma_bytes;
using kippa_test::payload;
using kippa_test::xz_bytes;
using kippa_test::zstd_bytes;

// A byte source over bytes in memory, which fails with "disk on fire" once
// `fail_at` bytes have been read. It gives at most `piece` bytes a read,
// so that a small piece puts a read boundary inside every header, block
// and check of a stream.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes, std::size_t fail_at = std::string::npos,
                        std::size_t piece = std::string::npos)
      : bytes_(std::move(bytes)), fail_at_(fail_at), piece_(piece) {}

  long read(void* buffer, std::size_t count) override {
    if (count > piece_) count = piece_;
    std::size_t end = position_ + count < bytes_.size() ? position_ + count : bytes_.size();
    if (fail_at_ != std::string::npos && end > fail_at_) {
      if (position_ >= fail_at_) return -1;
      end = fail_at_;
    }
    std::memcpy(buffer, bytes_.data() + position_, end - position_);
    const long got = static_cast<long>(end - position_);
    position_ = end;
    return got;
  }

  std::string error_text() override { return "disk on fire"; }

 private:
  Bytes bytes_;
  std::size_t fail_at_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

// What a reader gets from `source` in reads of varied sizes and discards,
// as the tar reader takes an archive, up to the end or a failure; `failed`
// tells which ended it.
Bytes read_all(ByteSource& source, bool* failed) {
  const std::size_t sizes[] = {512, 32256, 1, 4096 * 3, 100000};
  Bytes got;
  for (int turn = 0;; ++turn) {
    const std::size_t size = sizes[turn % 5];
    Bytes piece(size, '\0');
    long count;
    if (turn % 7 == 6) {
      // Dropped bytes are taken from the payload again, for the comparison.
      count = source.discard(size);
      piece.assign(count > 0 ? static_cast<std::size_t>(count) : 0, '?');
    } else {
      count = source.read(piece.data(), size);
    }
    if (count < 0) {
      *failed = true;
      return got;
    }
    got.append(piece, 0, static_cast<std::size_t>(count));
    if (count == 0) {
      *failed = false;
      return got;
    }
  }
}

// The dropped bytes (marked '?') of `got` replaced by the payload's.
bool matches_prefix(const Bytes& got, const Bytes& want) {
  if (got.size() > want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i] && got[i] != '?') return false;
  }
  return true;
}

TEST(DecompressTest, EachCompressionReadsBackWholeStreamsAndStreamsThatFollowOneAnother) {
  const Bytes first = payload(700000);
  const Bytes second = payload(3000) + "the second stream";
  for (const Compressor& c : kCompressors) {
    const Bytes whole = c.compress(first);
    struct Case {
      const char* shape;
      Bytes compressed;
      Bytes want;
    } cases[] = {
        {"one stream", whole, first},
        {"two streams", whole + c.compress(second), first + second},
        {"an empty stream", c.compress(""), ""},
    };
    for (const Case& k : cases) {
      if (!c.concatenates && std::string(k.shape) == "two streams") continue;
      EXPECT_EQ(detect_compression(reinterpret_cast<const unsigned char*>(k.compressed.data()),
                                   k.compressed.size()),
                c.compression);
      for (std::size_t piece : {std::string::npos, std::size_t{7}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + k.shape + (piece == 7 ? ", 7 bytes a read" : ""));
        auto source = make_decompressor(
            c.compression, std::make_unique<MemorySource>(k.compressed, std::string::npos, piece));
        bool failed = true;
        const Bytes got = read_all(*source, &failed);
        EXPECT_FALSE(failed) << source->error_text();
        EXPECT_EQ(got.size(), k.want.size());
        EXPECT_TRUE(matches_prefix(got, k.want));
        char byte;
        EXPECT_EQ(source->read(&byte, 1), 0) << "the end stays the end";
      }
    }
  }
}

// A parallel zstd writer begins with a skippable frame of its own.
TEST(DecompressTest, ZstdSkippableFramesAreSkipped) {
  const Bytes data = payload(20000);
  const Bytes skippable = Bytes(
      "\x50\x2a\x4d\x18\x04\x00\x00\x00"
      "abcd",
      12);
  auto source = make_decompressor(Compression::kZstd,
                                  std::make_unique<MemorySource>(skippable + zstd_bytes(data)));
  bool failed = true;
  EXPECT_EQ(read_all(*source, &failed), data);
  EXPECT_FALSE(failed) << source->error_text();
}

// A gzip member of `data` with the header fields that `flags` asks for
// (FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16), as zlib writes them;
// `reserved` is or-ed into the flag byte afterwards.
Bytes gzip_member(const Bytes& data, int flags, unsigned char reserved = 0) {
  z_stream stream = {};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes extra("\x41\x42\x02\x00hi", 6);
  char name[] = "member.tar", comment[] = "a comment";
  gz_header header = {};
  header.text = flags & 1;
  header.hcrc = (flags & 2) != 0;
  if (flags & 4) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  if (flags & 8) header.name = reinterpret_cast<Bytef*>(name);
  if (flags & 16) header.comment = reinterpret_cast<Bytef*>(comment);
  header.os = 3;
  EXPECT_EQ(deflateSetHeader(&stream, &header), Z_OK);
  Bytes out = deflated(stream, data);
  EXPECT_EQ(static_cast<unsigned char>(out[3]), flags);
  out[3] = static_cast<char>(out[3] | reserved);
  return out;
}

// A zstd skippable frame of `size` bytes with the magic number's low
// nibble `variant`.
Bytes zstd_skippable(unsigned variant, std::size_t size) {
  Bytes frame = {static_cast<char>(0x50 | variant), '\x2a', '\x4d', '\x18'};
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(size >> (8 * i));
  return frame + Bytes(size, 's');
}

// What may stand between streams and after the last, read across every
// boundary: each row's streams read whole and as one, or the failure that
// the compression's own tool reports for it.
TEST(DecompressTest, EveryFormBetweenAndAfterStreamsIsReadAndNothingElseEndsTheData) {
  const Bytes a = payload(3000), b = payload(2000) + "the second stream";
  const Bytes nuls = Bytes(4096, '\0');
  const Bytes xz_a = xz_bytes(a), xz_b = xz_bytes(b);
  const Bytes zstd_a = zstd_bytes(a), zstd_b = zstd_bytes(b);
  Bytes gzip_bad_header_crc = gzip_member(b, 2);
  gzip_bad_header_crc[10] = static_cast<char>(gzip_bad_header_crc[10] ^ 1);
  struct Case {
    const char* what;
    Compression compression;
    Bytes compressed;
    Bytes want;  // what is read, when nothing fails
    std::string want_failure = "";
  } cases[] = {
      {"xz, four NULs between", Compression::kXz, xz_a + nuls.substr(0, 4) + xz_b, a + b},
      {"xz, 4 KiB of NULs between", Compression::kXz, xz_a + nuls + xz_b, a + b},
      {"xz, NULs after the last", Compression::kXz, xz_a + xz_b + nuls.substr(0, 8), a + b},
      {"xz, three NULs between", Compression::kXz, xz_a + nuls.substr(0, 3) + xz_b, "",
       "xz data is damaged"},
      {"xz, five NULs after the last", Compression::kXz, xz_a + nuls.substr(0, 5), "",
       "xz data is damaged"},
      {"xz, other bytes after the last", Compression::kXz, xz_a + "trailing", "",
       "xz data is damaged"},
      {"xz, padding, then a stream cut short", Compression::kXz,
       xz_a + nuls.substr(0, 4) + xz_b.substr(0, xz_b.size() / 2), "", "xz data is cut short"},
      {"xz, padding, then a damaged stream", Compression::kXz,
       xz_a + nuls.substr(0, 4) + "\xfd" + xz_b.substr(1, 5) + "?" + xz_b.substr(7), "",
       "xz data is damaged"},
      {"gzip, FEXTRA", Compression::kGzip, gzip_member(a, 4) + gzip_member(b, 4), a + b},
      {"gzip, FNAME", Compression::kGzip, gzip_member(a, 8) + gzip_member(b, 8), a + b},
      {"gzip, FCOMMENT", Compression::kGzip, gzip_member(a, 16) + gzip_member(b, 16), a + b},
      {"gzip, FHCRC", Compression::kGzip, gzip_member(a, 2) + gzip_member(b, 2), a + b},
      {"gzip, every flag", Compression::kGzip, gzip_member(a, 31) + gzip_member(b, 31), a + b},
      {"gzip, a wrong header CRC", Compression::kGzip, gzip_member(a, 0) + gzip_bad_header_crc, "",
       "gzip data is damaged"},
      {"gzip, reserved flag 0x20", Compression::kGzip, gzip_member(a, 0, 0x20), "",
       "gzip data is damaged"},
      {"gzip, reserved flag 0x80 in the second member", Compression::kGzip,
       gzip_member(a, 8) + gzip_member(b, 8, 0x80), "", "gzip data is damaged"},
      {"gzip, reserved flag 0x40 in the second member", Compression::kGzip,
       gzip_member(a, 0) + gzip_member(b, 0, 0x40), "", "gzip data is damaged"},
      {"gzip, members with different flags and an empty one between", Compression::kGzip,
       gzip_member(a, 2 | 8) + gzip_member("", 31) + gzip_member(b, 4 | 16), a + b},
      {"gzip, NULs up to the end", Compression::kGzip, gzip_member(a, 0) + nuls, a},
      {"gzip, other bytes after the last", Compression::kGzip, gzip_member(a, 0) + "trailing", "",
       "gzip data is damaged"},
      {"gzip, other bytes between members", Compression::kGzip,
       gzip_member(a, 0) + "junk" + gzip_member(b, 0), "", "gzip data is damaged"},
      {"gzip, NULs, then a member", Compression::kGzip,
       gzip_member(a, 0) + nuls.substr(0, 4) + gzip_member(b, 0), "", "gzip data is damaged"},
      {"gzip, a first magic byte that begins no member", Compression::kGzip,
       gzip_member(a, 0) + "\x1fjunk", "", "gzip data is damaged"},
      {"gzip, a second member cut inside its magic", Compression::kGzip, gzip_member(a, 0) + "\x1f",
       "", "gzip data is cut short"},
      {"zstd, skippable frames before, between and after", Compression::kZstd,
       zstd_skippable(0, 3) + zstd_a + zstd_skippable(0xF, 0) + zstd_b + zstd_skippable(7, 100),
       a + b},
      {"zstd, one of each skippable magic", Compression::kZstd,
       [&] {
         Bytes frames = zstd_a;
         for (unsigned variant = 0; variant < 16; ++variant) frames += zstd_skippable(variant, 5);
         return frames + zstd_b;
       }(),
       a + b},
      {"zstd, NULs up to the end", Compression::kZstd, zstd_a + zstd_b + nuls, a + b},
      {"zstd, NULs, then a frame", Compression::kZstd, zstd_a + nuls.substr(0, 4) + zstd_b, "",
       "zstd data is damaged"},
      {"zstd, other bytes after the last", Compression::kZstd, zstd_a + "trailing", "",
       "zstd data is damaged"},
      {"zstd, a skippable frame cut short", Compression::kZstd,
       zstd_a + zstd_skippable(0, 40).substr(0, 20), "", "zstd data is cut short"},
      {"zstd, a skippable magic that is no magic", Compression::kZstd,
       zstd_a + Bytes("\x50\x2a\x4d\x19\0\0\0\0", 8), "", "zstd data is damaged"},
      {"lz4, skippable frames before, between and after", Compression::kLz4,
       zstd_skippable(0, 3) + lz4_bytes(a) + zstd_skippable(5, 0) + lz4_bytes(b) +
           zstd_skippable(15, 9),
       a + b},
      {"lz4, NULs up to the end", Compression::kLz4, lz4_bytes(a) + nuls, a},
      // What detection makes of skippable frames that run on past the
      // first block: zstd, until the frames are passed over.
      {"lz4, behind skippable frames taken for zstd", Compression::kZstd,
       zstd_skippable(0, 2000) + zstd_skippable(3, 0) + lz4_bytes(a) + lz4_bytes(b), a + b},
      {"lz4, cut short behind skippable frames taken for zstd", Compression::kZstd,
       zstd_skippable(0, 2000) + lz4_bytes(a).substr(0, 100), "", "lz4 data is cut short"},
      {"zstd, behind skippable frames", Compression::kZstd, zstd_skippable(0, 2000) + zstd_a, a},
      {"zstd, skippable frames alone", Compression::kZstd, zstd_skippable(0, 2000), ""},
      {"zstd, other bytes behind skippable frames", Compression::kZstd,
       zstd_skippable(0, 2000) + "trailing", "", "zstd data is damaged"},
      {"zstd, a leading skippable frame cut short", Compression::kZstd,
       zstd_skippable(0, 2000).substr(0, 1000), "", "zstd data is cut short"},
      {"lz4, other bytes after the last", Compression::kLz4, lz4_bytes(a) + "trailing", "",
       "lz4 data is damaged"},
      {"lzma, NULs up to the end", Compression::kLzma, lzma_bytes(a) + nuls, a},
      {"lzma, a second stream", Compression::kLzma, lzma_bytes(a) + lzma_bytes(b), "",
       "lzma data is damaged"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::string::npos, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.what) + (piece == 1 ? ", 1 byte a read" : ""));
      auto source = make_decompressor(
          c.compression, std::make_unique<MemorySource>(c.compressed, std::string::npos, piece));
      bool failed = false;
      const Bytes got = read_all(*source, &failed);
      EXPECT_EQ(failed, !c.want_failure.empty()) << "read " << got.size() << " bytes";
      EXPECT_EQ(source->error_text(), c.want_failure);
      if (!failed) {
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(matches_prefix(got, c.want));
      }
    }
  }
}

TEST(DecompressTest, BytesAfterTheLastBzip2StreamThatBeginNoOtherAreIgnored) {
  const Bytes data = payload(5000);
  for (const Bytes& tail : {Bytes(10240, '\0'), Bytes("trailing garbage")}) {
    auto source = make_decompressor(Compression::kBzip2,
                                    std::make_unique<MemorySource>(bzip2_bytes(data) + tail));
    bool failed = true;
    const Bytes got = read_all(*source, &failed);
    EXPECT_FALSE(failed) << source->error_text();
    EXPECT_EQ(got.size(), data.size());
  }
}

TEST(DecompressTest, CutAndDamagedStreamsFailWithTheCompressionsName) {
  const Bytes data = payload(400000);
  for (const Compressor& c : kCompressors) {
    const Bytes whole = c.compress(data);
    Bytes flipped = whole;
    flipped[whole.size() / 2] = static_cast<char>(flipped[whole.size() / 2] ^ 0x55);
    // The last byte of each is part of its check: a gzip trailer's length,
    // the end of a zstd checksum, an xz footer's magic; its first bit is
    // the last of a bzip2 stream's CRC (the bits after it are filler).
    Bytes last_flipped = whole;
    last_flipped.back() = static_cast<char>(last_flipped.back() ^ 0x80);
    struct Case {
      const char* fault;
      Bytes compressed;
      std::string want;
    } cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), " data is cut short"},
        {"last byte missing", whole.substr(0, whole.size() - 1), " data is cut short"},
        {"only the magic", whole.substr(0, 4), " data is cut short"},
        {"a byte in the middle changed", flipped, " data is damaged"},
        {"the last byte changed", last_flipped, " data is damaged"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + k.fault);
      auto source = make_decompressor(c.compression, std::make_unique<MemorySource>(k.compressed));
      bool failed = false;
      const Bytes got = read_all(*source, &failed);
      EXPECT_TRUE(failed) << "read " << got.size() << " bytes and took that for the end";
      EXPECT_EQ(source->error_text(), c.name + k.want);
      if (k.want == " data is cut short") {
        EXPECT_TRUE(matches_prefix(got, data));
      }
      char byte;
      EXPECT_EQ(source->read(&byte, 1), -1) << "the failure stays a failure";
    }
  }
}

// How many bytes read_some() gives of `compressed` before it fails, taken
// `size` bytes at most at a time.
std::size_t bytes_before_failure(Compression compression, const Bytes& compressed,
                                 std::size_t size) {
  auto source = make_decompressor(compression, std::make_unique<MemorySource>(compressed));
  Bytes piece(size, '\0');
  std::size_t total = 0;
  for (;;) {
    const long got = source->read_some(piece.data(), size);
    if (got <= 0) {
      EXPECT_LT(got, 0) << "the damage was found";
      return total;
    }
    total += static_cast<std::size_t>(got);
  }
}

// What a damaged stream gives out before its failure is the same whatever
// the reader's pieces, so that a reader on another thread, with buffers of
// its own, fails at the same byte as one that reads straight. (Not so of
// gzip and bzip2, whose libraries may lose part of what the failing call
// decoded.)
TEST(DecompressTest, TheBytesBeforeAFailureDoNotDependOnTheReadsSizes) {
  const Bytes data = payload(900000) + Bytes(300000, 'z') + payload(200000);
  for (const Compressor& c : kCompressors) {
    if (c.compression == Compression::kGzip || c.compression == Compression::kBzip2) continue;
    const Bytes whole = c.compress(data);
    for (std::size_t at : {whole.size() / 3, whole.size() * 2 / 3, whole.size() - 2}) {
      SCOPED_TRACE(std::string(c.name) + ", byte " + std::to_string(at) + " of " +
                   std::to_string(whole.size()) + " changed");
      Bytes damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      const std::size_t want = bytes_before_failure(c.compression, damaged, 1 << 20);
      for (std::size_t size : {std::size_t{1000}, std::size_t{65536}, std::size_t{262144}}) {
        EXPECT_EQ(bytes_before_failure(c.compression, damaged, size), want)
            << "in pieces of " << size;
      }
    }
  }
  // A zstd block of 114506 bytes of one byte, then a block header that is
  // none: the block is given out whole whatever the pieces.
  const Bytes rle_then_no_header(
      "\x28\xb5\x2f\xfd\x04\x58\x52\xfa\x0d\xad\x31\x29\xd0\xf0\x5d\x6f"
      "\xb5\x0d\xad\x33\x29\xd0\xf0\xa1\x5d\x00\x00\x80\x10\x46\xae",
      31);
  for (std::size_t size : {std::size_t{32768}, std::size_t{1} << 20}) {
    EXPECT_EQ(bytes_before_failure(Compression::kZstd, rle_then_no_header, size), 114506u)
        << "in pieces of " << size;
  }
}

TEST(DecompressTest, AFailedReadOfTheCompressedBytesPassesOnItsOwnText) {
  const Bytes data = payload(600000);
  for (const Compressor& c : kCompressors) {
    SCOPED_TRACE(c.name);
    const Bytes compressed = c.compress(data);
    auto source = make_decompressor(
        c.compression, std::make_unique<MemorySource>(compressed, compressed.size() / 2));
    bool failed = false;
    const Bytes got = read_all(*source, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(source->error_text(), "disk on fire");
    EXPECT_TRUE(matches_prefix(got, data));
  }
}

// An xz stream of `data` whose block header declares the dictionary size
// that the LZMA2 property byte `property` stands for (40: 4 GiB - 1), its
// CRC made right again.
Bytes xz_with_dictionary(const Bytes& data, unsigned char property) {
  Bytes stream = xz_bytes(data);
  constexpr std::size_t kBlock = 12;  // after the stream header
  const std::size_t header_size = (static_cast<unsigned char>(stream[kBlock]) + 1u) * 4;
  const unsigned flags = static_cast<unsigned char>(stream[kBlock + 1]);
  std::size_t at = kBlock + 2;
  auto skip_number = [&] {
    while (static_cast<unsigned char>(stream[at++]) & 0x80) {
    }
  };
  if (flags & 0x40) skip_number();  // compressed size
  if (flags & 0x80) skip_number();  // uncompressed size
  EXPECT_EQ(stream.substr(at, 2), Bytes("\x21\x01", 2)) << "one LZMA2 filter";
  stream[at + 2] = static_cast<char>(property);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(stream.data() + kBlock),
                          static_cast<uInt>(header_size - 4));
  for (int i = 0; i < 4; ++i) {
    stream[kBlock + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  }
  return stream;
}

// A zstd frame of `data` written as a stream of unknown size, so that its
// header holds a window byte; that byte set to declare 2^`window_log`.
Bytes zstd_with_window(const Bytes& data, unsigned window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  Bytes out(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer output = {out.data(), out.size(), 0};
  ZSTD_inBuffer input = {data.data(), data.size(), 0};
  EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue)));
  ZSTD_inBuffer none = {nullptr, 0, 0};
  EXPECT_EQ(ZSTD_compressStream2(context, &output, &none, ZSTD_e_end), 0u);
  out.resize(output.pos);
  ZSTD_freeCCtx(context);
  EXPECT_EQ(static_cast<unsigned char>(out[4]) & 0x20, 0) << "not a single segment";
  out[5] = static_cast<char>((window_log - 10) << 3);
  return out;
}

TEST(DecompressTest, MemoryIsBoundedAndAStreamAskingForMoreIsRefusedWithItsNeed) {
  const Bytes data = payload(100000);
  // A single-segment frame declaring 3 GiB of content, and so a window of
  // 3 GiB; nothing follows its header.
  const Bytes huge_segment = Bytes("\x28\xb5\x2f\xfd\xe0", 5) + Bytes("\0\0\0\xc0\0\0\0\0", 8);
  struct Case {
    const char* what;
    Compression compression;
    Bytes compressed;
    std::string want_failure;  // "" when the data is read whole
  } cases[] = {
      {"xz, a 192 MiB dictionary", Compression::kXz, xz_with_dictionary(data, 31), ""},
      {"xz, a 256 MiB dictionary", Compression::kXz, xz_with_dictionary(data, 32),
       "xz data needs 257 MiB of memory, over the limit of 256 MiB"},
      {"xz, a 4 GiB dictionary", Compression::kXz, xz_with_dictionary(data, 40),
       "xz data needs 4097 MiB of memory, over the limit of 256 MiB"},
      {"xz, the second stream over the limit", Compression::kXz,
       xz_bytes(data) + xz_with_dictionary(data, 36),
       "xz data needs 1025 MiB of memory, over the limit of 256 MiB"},
      {"zstd, a window over the library's default", Compression::kZstd, zstd_with_window(data, 28),
       ""},
      {"zstd, a 4 GiB window", Compression::kZstd, zstd_with_window(data, 32),
       "zstd data needs 4096 MiB of memory, over the limit of 2048 MiB"},
      {"zstd, the format's largest window", Compression::kZstd, zstd_with_window(data, 41),
       "zstd data needs 2097152 MiB of memory, over the limit of 2048 MiB"},
      {"zstd, a single segment of 3 GiB", Compression::kZstd, huge_segment,
       "zstd data needs 3072 MiB of memory, over the limit of 2048 MiB"},
      {"zstd, the second frame over the limit", Compression::kZstd,
       zstd_bytes(data) + zstd_with_window(data, 33),
       "zstd data needs 8192 MiB of memory, over the limit of 2048 MiB"},
      {"lzma, a 4 GiB dictionary", Compression::kLzma,
       Bytes(1, lzma_bytes(data)[0]) + "\xff\xff\xff\xff" + lzma_bytes(data).substr(5),
       "lzma data needs 4097 MiB of memory, over the limit of 256 MiB"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::string::npos, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.what) + (piece == 3 ? ", 3 bytes a read" : ""));
      auto source = make_decompressor(
          c.compression, std::make_unique<MemorySource>(c.compressed, std::string::npos, piece));
      bool failed = false;
      const Bytes got = read_all(*source, &failed);
      EXPECT_EQ(failed, !c.want_failure.empty());
      EXPECT_EQ(source->error_text(), c.want_failure);
      EXPECT_EQ(source->failed_for_memory(), failed);
      if (!failed) {
        EXPECT_EQ(got, data);
      }
    }
  }
}

// A legacy lzma header: the properties byte, the dictionary size and the
// uncompressed size (little-endian), then the range coder's first byte.
Bytes lzma_header(unsigned char properties, const char (&dictionary)[5], const char (&size)[9],
                  char first = '\0') {
  return Bytes(1, static_cast<char>(properties)) + Bytes(dictionary, 4) + Bytes(size, 8) +
         Bytes(1, first) + "rest";
}

TEST(DetectCompressionTest, WholeMagicOnly) {
  struct Case {
    Bytes first;
    Compression want;
  } cases[] = {
      {Bytes("\x1f\x8b", 2), Compression::kGzip},
      {Bytes("\x1f", 1), Compression::kNone},
      {"BZh9", Compression::kBzip2},
      {"BZh", Compression::kNone},
      {"BZh0", Compression::kNone},
      {"BZhello", Compression::kNone},
      {Bytes("\xfd"
             "7zXZ\0",
             6),
       Compression::kXz},
      {Bytes("\xfd"
             "7zXZ",
             5),
       Compression::kNone},
      {"\x28\xb5\x2f\xfd", Compression::kZstd},
      {"\x5a\x2a\x4d\x18", Compression::kZstd},
      {"\x28\xb5\x2f", Compression::kNone},
      {"", Compression::kNone},
      {"ustar", Compression::kNone},
      {"\x04\x22\x4d\x18", Compression::kLz4},
      {"\x04\x22\x4d", Compression::kNone},
      // After skippable frames, the magic that follows decides.
      {zstd_skippable(0, 4) + "\x04\x22\x4d\x18", Compression::kLz4},
      {zstd_skippable(3, 0) + zstd_skippable(1, 2) + "\x04\x22\x4d\x18", Compression::kLz4},
      {zstd_skippable(0, 4) + "\x28\xb5\x2f\xfd", Compression::kZstd},
      {Bytes("\x50\x2a\x4d\x18\x00\x10\x00\x00", 8) + "beyond the block", Compression::kZstd},
      {Bytes("\x50\x2a\x4d\x18\x00", 5), Compression::kZstd},
      // The legacy lzma header, as the lzma tool writes it, and its faults.
      {lzma_header(0x5d, "\x00\x00\x80\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kLzma},
      {lzma_header(0x5d, "\x00\x00\x00\x04", "\x00\x10\x00\x00\x00\x00\x00\x00"),
       Compression::kLzma},
      {lzma_header(0x5d, "\x00\x00\xc0\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kLzma},
      {lzma_header(0x5d, "\xff\xff\xff\xff", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kLzma},
      {lzma_header(0x5d, "\x00\x00\x80\x00", "\xff\xff\xff\xff\xff\xff\xff\xff").substr(0, 13),
       Compression::kNone},
      {lzma_header(0x5d, "\x00\x00\x80\x00", "\xff\xff\xff\xff\xff\xff\xff\xff", 'x'),
       Compression::kNone},
      {lzma_header(225, "\x00\x00\x80\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kNone},
      {lzma_header(0x05 + 9, "\x00\x00\x80\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kNone},
      {lzma_header(0x5d, "\x00\x08\x00\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kNone},
      {lzma_header(0x5d, "\x00\x00\x90\x00", "\xff\xff\xff\xff\xff\xff\xff\xff"),
       Compression::kNone},
      {lzma_header(0x5d, "\x00\x00\x80\x00", "\x00\x00\x00\x00\x40\x00\x00\x00"),
       Compression::kNone},
      {"hello, this is text and no lzma", Compression::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("detect_compression(\"" + c.first + "\")");
    EXPECT_EQ(
        detect_compression(reinterpret_cast<const unsigned char*>(c.first.data()), c.first.size()),
        c.want);
  }
}

}  // namespace
}  // namespace kippa
