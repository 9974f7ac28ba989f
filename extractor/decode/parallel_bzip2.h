// The source behind make_parallel_bzip2() (bzip2_parallel.h), shared by
// the files that implement it: bzip2_parallel.cpp (the reading, the
// streams and their blocks, the pieces in flight) and bzip2_window.cpp
// (the compressed bytes held and the marks found in them, and the hand-over
// of the rest to one decoder).
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extractor/decode/byte_source.h"
#include "extractor/decode/bzip2_blocks.h"

namespace kippa::bzip2 {

class ParallelBzip2;

// What one decoder reads once the rest is left to it: a lead (or none),
// the compressed bytes held from there on, then the rest as it comes.
class HandoverSource final : public ByteSource {
 public:
  HandoverSource(std::vector<unsigned char> first, ParallelBzip2& owner)
      : first_(std::move(first)), owner_(owner) {}
  long read(void* buffer, std::size_t count) override;
  std::string error_text() override;

 private:
  std::vector<unsigned char> first_;
  std::size_t at_ = 0;
  ParallelBzip2& owner_;
};

class ParallelBzip2 final : public ByteSource {
 public:
  // The format's own writer makes blocks of at most about 2 MiB.
  ParallelBzip2(std::unique_ptr<ByteSource> compressed, int threads, std::uint64_t farthest_end)
      : compressed_(std::move(compressed)), threads_(threads), farthest_bits_(farthest_end * 8) {}

  ~ParallelBzip2() override {
    if (workers_) drop_pieces();
    if (again_open_) BZ2_bzDecompressEnd(&again_);
  }

  long read_some(void* buffer, std::size_t count) override;

  long read(void* buffer, std::size_t count) override {
    return serve_bytes(static_cast<unsigned char*>(buffer), count,
                       [this](unsigned char* into, std::uint64_t most) {
                         return read_some(into, static_cast<std::size_t>(most));
                       });
  }

  long discard(std::uint64_t count) override {
    std::vector<unsigned char> scratch(count < kReadSize ? static_cast<std::size_t>(count)
                                                         : kReadSize);
    return serve_bytes(nullptr, count, [&](unsigned char*, std::uint64_t most) {
      return read_some(scratch.data(), most < scratch.size() ? most : scratch.size());
    });
  }

  std::string error_text() override { return handover_ ? handover_->error_text() : failure_; }

  bool failed_for_memory() override {
    return handover_ ? handover_->failed_for_memory() : memory_failure_;
  }

 private:
  friend class HandoverSource;
  enum class Phase { kStreamStart, kBlocks, kEnded, kFailed };
  struct Candidate {
    std::uint64_t bit;
    bool is_stream_end;
  };

  // The compressed bytes held: those at [base_, base_ + window_.size()).
  const unsigned char* at_byte(std::uint64_t byte) const { return window_.data() + (byte - base_); }
  std::uint64_t held_bits() const { return (base_ + window_.size()) * 8; }
  bool input_done() const { return input_ended_ || input_failed_; }

  // Reads the next compressed bytes into the window, and looks for marks
  // in them. False once no more come.
  bool read_more();

  // Finds the marks that begin in bytes whose 7 bytes after are held: a
  // mark's second byte is known for each bit it may begin at, so a table
  // of it rules out most bytes at once.
  void scan();

  // The first mark after bit `after`, reading on as needed; false when
  // the data ends with none.
  bool next_candidate(std::uint64_t after, Candidate& found);

  // Holds at least `bits` bits of the data, reading on as needed.
  bool hold_bits(std::uint64_t bits);

  std::unique_ptr<Piece> make_piece(std::uint64_t start, const Candidate& end, int level);

  // Launches pieces ahead, from chain_next_ on: one for each thread and
  // two more, so that the threads stay busy while the reader takes one.
  void launch();

  // The block size of the stream header at byte `at` (held), 0 when it is
  // none.
  int header_level(std::uint64_t at) const;

  void drop_pieces() {
    for (const auto& piece : pieces_) workers_->wait(piece.get());
    pieces_.clear();
  }

  // The next step: a stream's start, or the block at head_.
  void advance();

  // After `piece` failed: the same block up to each later mark in turn,
  // while it may yet end there; the piece that decodes, or null.
  std::unique_ptr<Piece> longer_piece(std::unique_ptr<Piece> piece);

  // A stream begins at byte stream_start_: its header, then its first
  // block or at once its end.
  void start_stream();

  // After the block whose piece ended at a stream's end: the stream's CRC,
  // then the next stream.
  void end_stream();

  void end_or_fail_for_input();

  void fail(std::string text) {
    failure_ = std::move(text);
    phase_ = Phase::kFailed;
  }

  // Drops the held bytes before byte `byte`, once they are many.
  void forget_before(std::uint64_t byte);

  // Gives what the piece in hand decoded; 0 once it is all given.
  long serve(void* buffer, std::size_t count);

  void begin_decoding_again();

  void fail_for_memory() {
    fail("not enough memory for bzip2 data");
    memory_failure_ = true;
  }

  void finish_serving();

  // Leaves the rest to one decoder, from bit `at`: a stream's start (byte
  // aligned, read as it stands), or a block's, behind a lead whose bits
  // end at the same place in a byte.
  void hand_over(std::uint64_t at, bool stream_start);

  std::unique_ptr<ByteSource> compressed_;
  int threads_;
  std::uint64_t farthest_bits_;
  std::vector<unsigned char> window_;
  std::uint64_t base_ = 0;     // the byte of the data at window_[0]
  std::uint64_t scanned_ = 0;  // marks are found in the bytes before it
  std::deque<Candidate> candidates_;
  bool input_ended_ = false;
  bool input_failed_ = false;
  std::string input_failure_;

  Phase phase_ = Phase::kStreamStart;
  std::uint64_t stream_start_ = 0;  // byte
  int level_ = 9;
  std::uint32_t combined_ = 0;  // the stream's CRC over its blocks so far
  std::uint64_t head_ = 0;      // bit: where the next block begins

  std::unique_ptr<Workers> workers_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // in flight, in order
  std::uint64_t chain_next_ = 0;
  int chain_level_ = 9;
  bool chain_open_ = false;

  std::unique_ptr<Piece> serving_;
  std::size_t served_ = 0;
  bz_stream again_ = bz_stream();  // a large block decoded again as it is read
  bool again_open_ = false;

  std::unique_ptr<ByteSource> handover_;
  std::string failure_;
  bool memory_failure_ = false;
};

}  // namespace kippa::bzip2
