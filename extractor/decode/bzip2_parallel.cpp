/*
 * Gives out the decoded blocks in order while worker threads decode further ones ahead.
 * read_some() serves the current piece or calls advance(), which reads a stream's header or takes
 * the front piece, checks it and makes it the one served. head_ is the verified bit where the next
 * block begins; chain_next_ runs ahead of it over ends that are only guessed, and a wrong guess is
 * mended from head_. Where no end can be found, the rest goes to a single decoder, which then
 * answers the reads.
 */
#include "extractor/decode/bzip2_parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "extractor/decode/memory_left.h"
#include "extractor/decode/parallel_bzip2.h"

namespace kippa {
namespace bzip2 {

long ParallelBzip2::read_some(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  for (;;) {
    if (handover_) return handover_->read_some(buffer, count);
    if (serving_) {
      const long got = serve(buffer, count);
      // A 0 from serve() means that the piece is used up, not that the data ends; phase_ tells
      // that on the next round.
      if (got != 0) return got;
      continue;
    }
    if (phase_ == Phase::kEnded) return 0;
    if (phase_ == Phase::kFailed) return -1;
    advance();
  }
}

// Positions are bits from the start of all compressed data, so base_ * 8 is taken off to index the
// window. The header's 32 bits leave the writer at a byte boundary, as copy() requires. The
// running CRC of a stream starts at 0, so with one block it equals the block's own CRC, which can
// therefore be written at the end.
std::unique_ptr<Piece> ParallelBzip2::make_piece(std::uint64_t start, const Candidate& end,
                                                 int level) {
  auto piece = std::make_unique<Piece>();
  piece->start = start;
  piece->end = end.bit;
  piece->end_is_stream_end = end.is_stream_end;
  piece->level = level;
  const unsigned char* data = window_.data();
  const std::uint64_t from = start - base_ * 8;
  piece->block_crc = static_cast<std::uint32_t>(bits_at(data, from + kMagicBits, kCrcBits));
  BitWriter writer;
  writer.put(0x425A68, 24);  // "BZh"
  writer.put(static_cast<std::uint64_t>('0' + level), 8);
  writer.copy(data, from, end.bit - start);
  writer.put(kEndMagic, kMagicBits);
  writer.put(piece->block_crc, kCrcBits);
  piece->stream = writer.finish();
  return piece;
}

// Queues pieces from chain_next_ on without waiting for any to be verified, up to threads_ + 2 of
// them: 6 for 4 threads. A closed chain is opened again by advance(), once the pieces already
// queued are used up or prove wrong.
void ParallelBzip2::launch() {
  while (chain_open_ && pieces_.size() < static_cast<std::size_t>(threads_) + 2) {
    Candidate end;
    if (!next_candidate(chain_next_, end) || end.bit - chain_next_ > farthest_bits_) {
      chain_open_ = false;
      return;
    }
    pieces_.push_back(make_piece(chain_next_, end, chain_level_));
    workers_->submit(pieces_.back().get());
    if (!end.is_stream_end) {
      chain_next_ = end.bit;
      continue;
    }
    // Past a stream's end the next stream's first block follows, its
    // header whole and sound; else the chain waits for the reader.
    const std::uint64_t next = (end.bit + kMagicBits + kCrcBits + 7) / 8;
    // hold_bits() comes first because the header and magic may be looked at only once the window
    // holds them.
    chain_open_ =
        hold_bits((next + kHeaderBytes) * 8 + kMagicBits) && header_level(next) != 0 &&
        bits_at(window_.data(), (next - base_ + kHeaderBytes) * 8, kMagicBits) == kBlockMagic;
    if (chain_open_) {
      chain_level_ = header_level(next);
      chain_next_ = (next + kHeaderBytes) * 8;
    }
  }
}

int ParallelBzip2::header_level(std::uint64_t at) const {
  const unsigned char* header = at_byte(at);
  if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' ||
      header[3] > '9') {
    return 0;
  }
  return header[3] - '0';
}

// Takes one step: a stream's start, or the next block made ready to serve. Each way out leaves a
// new phase, a piece to serve, a hand-over or a failure, so that the loop in read_some() moves on.
void ParallelBzip2::advance() {
  if (phase_ == Phase::kStreamStart) {
    start_stream();
    return;
  }
  if (!workers_) {
    workers_ = std::make_unique<Workers>(threads_);
    if (!workers_->usable()) {
      // No thread could be had: one decoder from this block on, behind a
      // lead, as after a block that cannot be ended.
      hand_over(head_, false);
      return;
    }
  }
  // A front piece that does not start at the verified end came from a wrong guess, as after
  // longer_piece() has moved head_ past it; the chain then starts afresh from head_.
  if (pieces_.empty() || pieces_.front()->start != head_) {
    drop_pieces();
    chain_next_ = head_;
    chain_level_ = level_;
    chain_open_ = true;
  }
  launch();
  if (pieces_.empty()) {
    hand_over(head_, false);
    return;
  }
  std::unique_ptr<Piece> piece = std::move(pieces_.front());
  pieces_.pop_front();
  // The workers hold a bare pointer, so the piece must stay alive until this returns.
  workers_->wait(piece.get());
  if (piece->outcome == Piece::Outcome::kBroken) piece = longer_piece(std::move(piece));
  if (!piece) {
    hand_over(head_, false);
    return;
  }
  if (piece->outcome == Piece::Outcome::kNoMemory) {
    fail_for_memory();
    return;
  }
  // The running CRC is rotated left by one bit before the block's is mixed in, so 0x80000001
  // becomes 0x00000003 first. The result depends on the order of the blocks.
  combined_ = (combined_ << 1 | combined_ >> 31) ^ piece->block_crc;
  head_ = piece->end;
  serving_ = std::move(piece);
  served_ = 0;
  if (serving_->outcome == Piece::Outcome::kSoundLarge) begin_decoding_again();
  // Taking a piece made room for another, which the workers can decode while this one is read.
  launch();
}

// Tries the block at head_ again up to each later mark, on the calling thread, until it decodes or
// runs out of memory. Null when the block broke before its last bits, where a later end cannot
// help, or when no mark is near enough.
std::unique_ptr<Piece> ParallelBzip2::longer_piece(std::unique_ptr<Piece> piece) {
  while (!piece->broke_early) {
    Candidate end;
    if (!next_candidate(piece->end, end) || end.bit - head_ > farthest_bits_) {
      return nullptr;
    }
    piece = make_piece(head_, end, level_);
    decode_piece(*piece);
    if (piece->outcome != Piece::Outcome::kBroken) return piece;
  }
  return nullptr;
}

void ParallelBzip2::start_stream() {
  const std::uint64_t at = stream_start_;
  if (!hold_bits(at * 8 + 8)) {
    // Nothing after the last stream: the end, or the read that failed.
    end_or_fail_for_input();
    return;
  }
  if (*at_byte(at) != 'B') {
    phase_ = Phase::kEnded;
    return;
  }
  const std::uint64_t first = (at + kHeaderBytes) * 8;
  // Even an empty stream has this much: 4 bytes of header, 6 of end magic and 4 of CRC.
  if (!hold_bits(first + kMagicBits + kCrcBits) || header_level(at) == 0) {
    hand_over(at * 8, true);
    return;
  }
  level_ = header_level(at);
  combined_ = 0;
  const std::uint64_t mark = bits_at(window_.data(), first - base_ * 8, kMagicBits);
  if (mark == kBlockMagic) {
    head_ = first;
    phase_ = Phase::kBlocks;
  } else if (mark == kEndMagic &&
             bits_at(window_.data(), first + kMagicBits - base_ * 8, kCrcBits) == 0) {
    // The phase stays kStreamStart, so the next step looks for another stream. For an empty stream
    // at byte 0, (32 + 48 + 32 + 7) / 8 gives byte 14.
    stream_start_ = (first + kMagicBits + kCrcBits + 7) / 8;
  } else {
    hand_over(at * 8, true);
  }
}

void ParallelBzip2::end_stream() {
  const std::uint64_t crc_at = head_ + kMagicBits;
  if (!hold_bits(crc_at + kCrcBits)) {
    if (input_failed_) {
      fail(input_failure_);
    } else {
      fail("bzip2 data is cut short");
    }
    return;
  }
  // Checked after the last block has been given out, so a wrong CRC fails the read that follows
  // those bytes.
  if (bits_at(window_.data(), crc_at - base_ * 8, kCrcBits) != combined_) {
    fail("bzip2 data is damaged");
    return;
  }
  // Streams begin at whole bytes: a CRC at bit 1049 ends at bit 1081, and the next stream is at
  // byte 136.
  stream_start_ = (crc_at + kCrcBits + 7) / 8;
  phase_ = Phase::kStreamStart;
  forget_before(stream_start_);
}

void ParallelBzip2::end_or_fail_for_input() {
  if (input_failed_) {
    fail(input_failure_);
  } else {
    phase_ = Phase::kEnded;
  }
}

long ParallelBzip2::serve(void* buffer, std::size_t count) {
  if (serving_->outcome != Piece::Outcome::kSoundLarge) {
    const std::size_t left = serving_->decoded.size() - served_;
    const std::size_t got = left < count ? left : count;
    if (got == 0) {
      finish_serving();
      return 0;
    }
    std::memcpy(buffer, serving_->decoded.data() + served_, got);
    served_ += got;
    return static_cast<long>(got);
  }
  int result = BZ_STREAM_END;
  std::size_t got = 0;
  if (again_open_) {
    again_.next_out = static_cast<char*>(buffer);
    const unsigned room = static_cast<unsigned>(count < kDecodeStep ? count : kDecodeStep);
    again_.avail_out = room;
    result = BZ2_bzDecompress(&again_);
    got = room - again_.avail_out;
    if (result != BZ_OK) {
      BZ2_bzDecompressEnd(&again_);
      again_open_ = false;
    }
  }
  // Bytes made together with the stream's end go out first; the next call finds the decoder closed
  // and finishes the piece.
  if (got > 0) return static_cast<long>(got);
  // The block decoded whole before; only memory can fail it now.
  if (result != BZ_STREAM_END) fail_for_memory();
  finish_serving();
  return 0;
}

void ParallelBzip2::begin_decoding_again() {
  again_ = bz_stream();
  again_open_ = BZ2_bzDecompressInit(&again_, 0, 0) == BZ_OK;
  if (!again_open_) return;
  again_.next_in = reinterpret_cast<char*>(serving_->stream.data());
  again_.avail_in = static_cast<unsigned>(serving_->stream.size());
}

void ParallelBzip2::finish_serving() {
  const bool stream_ends = serving_->end_is_stream_end;
  serving_.reset();
  // The failure must stand, since end_stream() could set the phase back to kStreamStart.
  if (phase_ == Phase::kFailed) return;
  // Rounded down, because the next mark may begin inside this byte: with head_ at bit 1001, byte
  // 125 is kept.
  forget_before(head_ / 8);
  if (stream_ends) end_stream();
}

}  // namespace bzip2

std::uint64_t parallel_bzip2_memory(int threads) {
  constexpr std::uint64_t kDecoder = std::uint64_t{4} << 20;
  constexpr std::uint64_t kLargestBlock = std::uint64_t{2} << 20;
  // 8 + 1 + 4 = 13 MiB for each piece; 4 threads give 4 stacks, 16 MiB of decoders and 6 pieces of
  // 78 MiB together.
  constexpr std::uint64_t kPiece = bzip2::kMostHeld + bzip2::kDecodeStep + 2 * kLargestBlock;
  const auto count = static_cast<std::uint64_t>(threads < 1 ? 1 : threads);
  return count * (kThreadStack + kDecoder) + (count + 2) * kPiece;
}

std::unique_ptr<ByteSource> make_parallel_bzip2(std::unique_ptr<ByteSource> compressed, int threads,
                                                std::uint64_t farthest_end) {
  return std::make_unique<bzip2::ParallelBzip2>(std::move(compressed), threads < 1 ? 1 : threads,
                                                farthest_end);
}

}  // namespace kippa
