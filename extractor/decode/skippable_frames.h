// The skippable frames that zstd and lz4 share: a zstd or lz4 stream may
// begin with them, and whichever of the two follows is known only behind
// them.
#pragma once

#include <cstddef>
#include <memory>

#include "extractor/decode/codec.h"

namespace kippa {

// A skippable frame's magic number is any of 0x184D2A50 to 0x184D2A5F,
// stored little-endian, and then its size in four bytes.
constexpr std::size_t kSkippableHeader = 8;

// Whether the `count` bytes at `first` begin with a skippable frame's
// magic.
bool is_skippable(const unsigned char* first, std::size_t count);

// The codec of a stream whose first bytes do not tell whether zstd or lz4
// follows its leading skippable frames: it passes those frames over
// itself, as they come, and hands what follows to the codec that its
// first byte names (lz4's magic, or else zstd, whose codec refuses what
// no zstd frame begins with). Named zstd until then.
std::unique_ptr<Codec> make_leading_frames_codec();

}  // namespace kippa
