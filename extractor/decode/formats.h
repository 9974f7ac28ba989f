// The table of the compressions that kippa reads: one row each, in the
// order their magic is tried. A compression is its codec file and its row
// here, and nothing else.
//
//   ROW(Value, name, magic, begins, threaded_memory, beside_workers)
//
// - Value: its value in Compression (decompress.h) is kValue.
// - name: its codec file, name_codec.cpp, defines its decoder as
//   KIPPA_DECODER(name) { ... } (decompress.h): a byte source over
//   `compressed` on `threads` threads in all where it decodes pieces apart
//   (1 or fewer: the caller's thread alone).
// - magic: the bytes its streams begin with (a std::string_view), and
//   begins: a further test of the first bytes where those do not tell it
//   all, or nullptr. A format with no magic is known by the test alone,
//   tried once no magic is there.
// - threaded_memory: the most memory that the decoder takes on more than
//   one of `threads` beyond what it takes on one; nullptr where it decodes
//   on one thread.
// - beside_workers: how many of `threads` decode it beside workers that
//   make files; nullptr where all of them do.
//
// The table is read only through the macro; the expressions in a row are
// seen in decompress.cpp alone.
#pragma once

// clang-format off
#define KIPPA_FORMATS(ROW)                                                                   \
  ROW(Gzip, gzip, std::string_view("\x1f\x8b", 2), nullptr, nullptr, nullptr)                \
  /* The fourth byte is the block size, '1' to '9'. The blocks are decoded                   \
     apart on several threads. */                                                            \
  ROW(Bzip2, bzip2, "BZh",                                                                   \
      [](const unsigned char* first, std::size_t count) {                                    \
        return count >= 4 && first[3] >= '1' && first[3] <= '9';                             \
      },                                                                                     \
      parallel_bzip2_memory, nullptr)                                                        \
  /* liblzma's threads each hold a block, decoded whole, until the reader                    \
     takes it. Beside the workers, about half of the processors decode xz                    \
     as fast as all of them, and take less from the workers and the                          \
     memory (docs/speed.md). */                                                              \
  ROW(Xz, xz, std::string_view("\xfd\x37\x7a\x58\x5a\0", 6), nullptr,                        \
      [](int threads) {                                                                      \
        return static_cast<std::uint64_t>(threads) * kThreadStack + xz_threading_limit();    \
      },                                                                                     \
      [](int threads) { return threads > 2 ? threads / 2 + 1 : threads; })                   \
  /* zstd is also what a stream is taken for when skippable frames run on                    \
     past its first bytes: lz4 may yet come behind them. */                                  \
  ROW(Zstd, zstd, std::string_view("\x28\xb5\x2f\xfd", 4), nullptr, nullptr, nullptr)        \
  ROW(Lz4, lz4, std::string_view("\x04\x22\x4d\x18", 4), nullptr, nullptr, nullptr)          \
  ROW(Lzma, lzma, std::string_view(), is_lzma_header, nullptr, nullptr)
// clang-format on
