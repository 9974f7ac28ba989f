// bzip2 over several threads: the blocks of a bzip2 stream decoded apart,
// each by the library, and given out in order.
#pragma once

#include <cstdint>
#include <memory>

#include "extractor/decode/byte_source.h"

namespace kippa {

// A byte source giving what the bzip2 data `compressed` holds exactly as
// make_decompressor(kBzip2, compressed) gives it on one thread: the same
// bytes, and the same end or failure, with the same text, after the same
// byte. Its blocks are decoded on `threads` threads (at least 1), up to
// two for each thread ahead of the reader.
//
// Streams are split at their ends; a stream's blocks at each place where
// the 48-bit block magic or end-of-stream magic shows, at any bit. Such a
// place is taken for a block's end only once the block from the verified
// end before it up to there decodes whole, as a stream of its own, with
// its CRC right; a magic that lies inside compressed data fails that test
// and is passed over. A block that no place up to `farthest_end` bytes on
// ends (a damaged or cut one, or, at the default, one far longer than any
// bzip2 writer makes) and a stream whose header is not sound are decoded
// from there on by one decoder, as one thread decodes them.
constexpr std::uint64_t kFarthestBlockEnd = std::uint64_t{8} << 20;
std::unique_ptr<ByteSource> make_parallel_bzip2(std::unique_ptr<ByteSource> compressed, int threads,
                                                std::uint64_t farthest_end = kFarthestBlockEnd);

// The most memory that make_parallel_bzip2() takes on `threads` threads:
// each thread's stack and the library's decoder (3.6 MB at -9), and each
// piece in flight its decoded bytes, up to the most held and a step of
// decoding, and its block's compressed bytes twice (in the window and in
// the piece's stream).
std::uint64_t parallel_bzip2_memory(int threads);

}  // namespace kippa
