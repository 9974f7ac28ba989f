#include "extractor/decode/bzip2_blocks.h"

#include <bzlib.h>

#include <cstdint>
#include <string>

namespace kippa::bzip2 {

// The bzip2 CRC (most significant bit first, polynomial 0x04C11DB7) of
// `count` bytes, from the register `state`, not yet inverted.
std::uint32_t crc_update(std::uint32_t state, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      state = state & 0x80000000u ? state << 1 ^ 0x04C11DB7u : state << 1;
    }
  }
  return state;
}

bool make_lead(int remainder, std::uint32_t crc, Lead& lead) {
  unsigned seed = 1;
  for (std::size_t size = 1; size < 400; ++size) {
    std::string content(size + 4, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      content[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    // Four bytes that bring the register to the inverse of `crc`: they
    // enter at its top, so the register after them is (state + them)
    // times x^32, and they are the state plus the wanted register times
    // x^-32 (modulo the polynomial).
    const std::uint32_t state =
        crc_update(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(content.data()), size);
    std::uint32_t wanted = ~crc;
    for (int i = 0; i < 32; ++i) {
      wanted = wanted & 1 ? (wanted ^ 0x04C11DB7u) >> 1 | 0x80000000u : wanted >> 1;
    }
    const std::uint32_t tail = state ^ wanted;
    for (int i = 0; i < 4; ++i) content[size + i] = static_cast<char>(tail >> (24 - 8 * i));
    std::vector<char> out(content.size() * 2 + 600);
    unsigned length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, content.data(),
                                 static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK) {
      return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
    const std::uint64_t total = std::uint64_t{length} * 8;
    for (std::uint64_t pad = 0; pad < 8; ++pad) {
      const std::uint64_t end = total - pad - kCrcBits - kMagicBits;
      if (bits_at(bytes, end, kMagicBits) != kEndMagic) continue;
      if (static_cast<int>(end % 8) != remainder) break;
      lead.bytes.assign(bytes, bytes + (end + 7) / 8);
      lead.bits = end;
      lead.decoded = content.size();
      return true;
    }
  }
  return false;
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
    if (stream.avail_in == 0 && stream.avail_out != 0) break;  // the stream ends before its end
  }
  const std::uint64_t used = piece.stream.size() - stream.avail_in;
  BZ2_bzDecompressEnd(&stream);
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
