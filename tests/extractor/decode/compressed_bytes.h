// Compressed streams made by the compression libraries themselves, as the
// compression tools make them, for the tests of the decompressors and of
// the archive source.
#pragma once

#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "extractor/decode/decompress.h"

namespace kippa_test {

using kippa::Compression;
using Bytes = std::string;

// Text that compresses, but not to nothing: lines with numbers in them,
// long enough to cross the decompressor's input and output buffers.
inline Bytes payload(std::size_t size) {
  Bytes text;
  for (unsigned n = 0; text.size() < size; ++n) {
    text += "line " + std::to_string(n * 2654435761u % 1000003) + " of the payload\n";
  }
  text.resize(size);
  return text;
}

// Each compressor, called as the compression tools call it; a stream of
// `data` whole.
// The gzip member of `data` that `stream`, set up by deflateInit2 for
// gzip, makes; `stream` is ended.
inline Bytes deflated(z_stream& stream, const Bytes& data) {
  Bytes out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline Bytes gzip_bytes(const Bytes& data) {
  z_stream stream = {};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  return deflated(stream, data);
}

inline Bytes bzip2_bytes(const Bytes& data) {
  Bytes out(data.size() + data.size() / 100 + 600, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

inline Bytes xz_bytes(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t length = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<uint8_t*>(out.data()), &length, out.size()),
            LZMA_OK);
  out.resize(length);
  return out;
}

// With the content checksum, as the zstd tool writes it by default.
inline Bytes zstd_bytes(const Bytes& data) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  Bytes out(ZSTD_compressBound(data.size()), '\0');
  std::size_t length = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(length));
  out.resize(length);
  ZSTD_freeCCtx(context);
  return out;
}

// The legacy lzma format as the lzma tool writes it: size unknown, so with
// an end marker.
inline Bytes lzma_bytes(const Bytes& data) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
  Bytes out(lzma_stream_buffer_bound(data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// With the content checksum, as the lz4 tool writes it by default.
inline Bytes lz4_bytes(const Bytes& data) {
  LZ4F_preferences_t preferences = {};
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  Bytes out(LZ4F_compressFrameBound(data.size(), &preferences), '\0');
  const std::size_t length =
      LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &preferences);
  EXPECT_FALSE(LZ4F_isError(length));
  out.resize(length);
  return out;
}

struct Compressor {
  Compression compression;
  const char* name;
  Bytes (*compress)(const Bytes&);
  bool concatenates = true;  // legacy lzma: one stream only
};

inline const Compressor kCompressors[] = {
    {Compression::kGzip, "gzip", gzip_bytes},
    {Compression::kBzip2, "bzip2", bzip2_bytes},
    {Compression::kXz, "xz", xz_bytes},
    {Compression::kZstd, "zstd", zstd_bytes},
    {Compression::kLzma, "lzma", lzma_bytes, false},
    {Compression::kLz4, "lz4", lz4_bytes},
};

}  // namespace kippa_test
