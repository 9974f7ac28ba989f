/*
 * Lets single bzip2 blocks be decoded apart from the stream they came in. One half builds, once, a
 * table of short stream beginnings indexed by the bit within a byte where each ends. The other
 * decodes a block wrapped as a stream of its own and records in the piece whether it is sound,
 * broken or out of memory. It touches nothing but its piece, so threads can decode different
 * pieces at once.
 */
#include "extractor/archive/bzip2_blocks.h"

#include <bzlib.h>

#include <string>

namespace kippa::bzip2 {

const Lead* leads() {
  static const std::vector<Lead> made = [] {
    std::vector<Lead> found(8);
    int missing = 8;
    unsigned seed = 1;
    for (std::size_t size = 1; missing > 0 && size < 4000; ++size) {
      std::string content(size, '\0');
      for (char& c : content) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
      }
      std::vector<char> out(size * 2 + 600);
      unsigned length = static_cast<unsigned>(out.size());
      if (BZ2_bzBuffToBuffCompress(out.data(), &length, content.data(), static_cast<unsigned>(size),
                                   9, 0, 0) != BZ_OK) {
        continue;
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
      const std::uint64_t total = std::uint64_t{length} * 8;
      // The stream's tail is end magic, CRC and 0 to 7 padding bits, so the block's end is sought
      // from the back. With 40 bytes and 3 padding bits, end is 320 - 3 - 80 = 237: entry 5, 30
      // bytes kept.
      for (std::uint64_t pad = 0; pad < 8; ++pad) {
        const std::uint64_t end = total - pad - kCrcBits - kMagicBits;
        if (bits_at(bytes, end, kMagicBits) != kEndMagic) continue;
        Lead& lead = found[end % 8];
        if (lead.bits == 0) {
          lead.bytes.assign(bytes, bytes + (end + 7) / 8);
          lead.bits = end;
          lead.decoded = size;
          --missing;
        }
        break;
      }
    }
    return found;
  }();
  return made.data();
}

void decode_piece(Piece& piece) {
  bz_stream stream = bz_stream();
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
    piece.outcome = Piece::Outcome::kNoMemory;
    return;
  }
  stream.next_in = reinterpret_cast<char*>(piece.stream.data());
  stream.avail_in = static_cast<unsigned>(piece.stream.size());
  std::vector<char> scratch;
  bool large = false;
  int result;
  for (;;) {
    // With 1 MiB steps and an 8 MiB limit, the ninth step frees what is held and decodes on into
    // scratch, just to check the block.
    if (!large && piece.decoded.size() + kDecodeStep > kMostHeld) {
      large = true;
      piece.decoded = std::vector<char>();
      scratch.resize(kDecodeStep);
    }
    if (!large) piece.decoded.resize(piece.decoded.size() + kDecodeStep);
    stream.next_out =
        large ? scratch.data() : piece.decoded.data() + piece.decoded.size() - kDecodeStep;
    stream.avail_out = static_cast<unsigned>(kDecodeStep);
    result = BZ2_bzDecompress(&stream);
    if (!large) piece.decoded.resize(piece.decoded.size() - stream.avail_out);
    if (result != BZ_OK) break;
    // Without this, a truncated stream would return BZ_OK forever.
    if (stream.avail_in == 0 && stream.avail_out != 0) break;  // the stream ends before its end
  }
  const std::uint64_t used = piece.stream.size() - stream.avail_in;
  BZ2_bzDecompressEnd(&stream);
  // Input left over after the end also counts as broken.
  if (result == BZ_STREAM_END && stream.avail_in == 0) {
    piece.outcome = large ? Piece::Outcome::kSoundLarge : Piece::Outcome::kSound;
  } else if (result == BZ_MEM_ERROR) {
    piece.outcome = Piece::Outcome::kNoMemory;
  } else {
    piece.outcome = Piece::Outcome::kBroken;
    piece.decoded = std::vector<char>();
    // Header, block: the decoder stopped well inside the block's bits.
    piece.broke_early = used * 8 + 64 < kHeaderBytes * 8 + (piece.end - piece.start);
  }
}

}  // namespace kippa::bzip2
