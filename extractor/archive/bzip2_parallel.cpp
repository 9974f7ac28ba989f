#include "extractor/archive/bzip2_parallel.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "extractor/archive/decompress.h"

namespace kippa {
namespace {

// The format's marks, written most significant bit first at any bit.
constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr int kMagicBits = 48;
constexpr int kCrcBits = 32;
// "BZh" and the block size, '1' to '9' (hundreds of kB).
constexpr std::uint64_t kHeaderBytes = 4;

// How far from a block's start its end is looked for. The format's own
// writer stays under about 2 MiB at the largest block size.
constexpr std::uint64_t kMostBlockBits = std::uint64_t{8} << 23;

// Decoded bytes that a block's piece holds for the reader; a block that
// decodes to more (long runs of one byte) is only checked, and decoded
// again as it is read.
constexpr std::size_t kMostHeld = std::size_t{8} << 20;
constexpr std::size_t kDecodeStep = std::size_t{1} << 20;

// Compressed bytes are read this many at a time: as many as the one-thread
// decompressor reads, so that a read that fails fails at the same place.
constexpr std::size_t kReadSize = 128 * 1024;

// The `count` (at most 48) bits at bit `at` of `data`.
std::uint64_t bits_at(const unsigned char* data, std::uint64_t at, int count) {
  const std::uint64_t first = at / 8;
  const int skip = static_cast<int>(at % 8);
  const int bytes = (skip + count + 7) / 8;
  std::uint64_t word = 0;
  for (int i = 0; i < bytes; ++i) word = word << 8 | data[first + i];
  return (word >> (bytes * 8 - skip - count)) & ((std::uint64_t{1} << count) - 1);
}

// Bytes written bit by bit, most significant first, in whole bytes at
// byte boundaries.
class BitWriter {
 public:
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      current_ = static_cast<unsigned char>(current_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) {
        bytes_.push_back(current_);
        filled_ = 0;
        current_ = 0;
      }
    }
  }

  // Appends the `count` bits at bit `at` of `data`; the writer stands at
  // a byte boundary.
  void copy(const unsigned char* data, std::uint64_t at, std::uint64_t count) {
    const std::size_t whole = static_cast<std::size_t>(count / 8);
    const std::size_t first = static_cast<std::size_t>(at / 8);
    const int shift = static_cast<int>(at % 8);
    const std::size_t old = bytes_.size();
    bytes_.resize(old + whole);
    if (shift == 0) {
      std::memcpy(bytes_.data() + old, data + first, whole);
    } else {
      for (std::size_t i = 0; i < whole; ++i) {
        bytes_[old + i] = static_cast<unsigned char>(data[first + i] << shift |
                                                     data[first + i + 1] >> (8 - shift));
      }
    }
    const int rest = static_cast<int>(count % 8);
    if (rest > 0) put(bits_at(data, at + whole * 8, rest), rest);
  }

  std::vector<unsigned char> finish() {
    while (filled_ != 0) put(0, 1);
    return std::move(bytes_);
  }

 private:
  std::vector<unsigned char> bytes_;
  unsigned char current_ = 0;
  int filled_ = 0;
};

// A stream that begins with a tiny block of its own, whose header and
// block take a number of bits of each remainder by 8, so that any block
// of another stream can follow it with its bytes as they stand. What the
// tiny block decodes to is dropped.
struct Lead {
  std::vector<unsigned char> bytes;  // "BZh9" and the block, the last byte in part
  std::uint64_t bits = 0;
  std::size_t decoded = 0;
};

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

// One block as a stream of its own: header, the block's bits, the end
// magic and, for the stream's CRC, the block's own.
struct Piece {
  enum class Outcome { kSound, kSoundLarge, kBroken, kNoMemory };

  std::uint64_t start = 0;  // bits in the compressed data
  std::uint64_t end = 0;
  bool end_is_stream_end = false;
  int level = 9;
  std::uint32_t block_crc = 0;
  std::vector<unsigned char> stream;
  // Set by the decoding.
  Outcome outcome = Outcome::kBroken;
  bool broke_early = false;  // before the block's last bits: it is broken, wherever it ends
  std::vector<char> decoded;
  bool done = false;  // guarded by the workers' mutex
};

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

// Threads that decode pieces in the order given.
class Workers {
 public:
  explicit Workers(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool usable() const { return !threads_.empty(); }

  void submit(Piece* piece) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(piece);
    }
    wake_.notify_one();
  }

  void wait(Piece* piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [piece] { return piece->done; });
  }

 private:
  void work() {
    for (;;) {
      Piece* piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      decode_piece(*piece);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        piece->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Piece*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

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
  ParallelBzip2(std::unique_ptr<ByteSource> compressed, int threads)
      : compressed_(std::move(compressed)), threads_(threads) {}

  ~ParallelBzip2() override {
    if (workers_) drop_pieces();
    if (again_open_) BZ2_bzDecompressEnd(&again_);
  }

  long read_some(void* buffer, std::size_t count) override {
    if (count == 0) return 0;
    for (;;) {
      if (handover_) return handover_->read_some(buffer, count);
      if (serving_) {
        const long got = serve(buffer, count);
        if (got != 0) return got;
        continue;
      }
      if (phase_ == Phase::kEnded) return 0;
      if (phase_ == Phase::kFailed) return -1;
      advance();
    }
  }

  long read(void* buffer, std::size_t count) override {
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const long got = read_some(into + done, count - done);
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }

  long discard(std::uint64_t count) override {
    std::vector<unsigned char> scratch(count < kReadSize ? static_cast<std::size_t>(count)
                                                         : kReadSize);
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t left = count - done;
      const long got = read_some(scratch.data(), left < scratch.size() ? left : scratch.size());
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<long>(done);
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
  bool read_more() {
    if (input_done()) return false;
    const std::size_t old = window_.size();
    window_.resize(old + kReadSize);
    const long got = compressed_->read(window_.data() + old, kReadSize);
    window_.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0) {
      input_failed_ = true;
      input_failure_ = compressed_->error_text();
      return false;
    }
    if (got == 0) {
      input_ended_ = true;
      return false;
    }
    scan();
    return true;
  }

  // Finds the marks that begin in bytes whose 7 bytes after are held: a
  // mark's second byte is known for each bit it may begin at, so a table
  // of it rules out most bytes at once.
  void scan() {
    static const auto table = [] {
      std::vector<std::uint16_t> masks(256, 0);
      for (int k = 0; k < 8; ++k) {
        masks[(kBlockMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1 << k);
        masks[(kEndMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1 << (8 + k));
      }
      return masks;
    }();
    const std::uint64_t end = base_ + window_.size();
    for (; scanned_ + 8 <= end; ++scanned_) {
      const std::uint16_t mask = table[*at_byte(scanned_ + 1)];
      if (mask == 0) continue;
      for (int k = 0; k < 8; ++k) {
        if ((mask & (0x101 << k)) == 0) continue;
        const std::uint64_t bit = scanned_ * 8 + static_cast<std::uint64_t>(k);
        const std::uint64_t value = bits_at(window_.data(), bit - base_ * 8, kMagicBits);
        if (value == kBlockMagic || value == kEndMagic) {
          candidates_.push_back({bit, value == kEndMagic});
        }
      }
    }
  }

  // The first mark after bit `after`, reading on as needed; false when
  // the data ends with none.
  bool next_candidate(std::uint64_t after, Candidate& found) {
    for (;;) {
      auto it = std::upper_bound(
          candidates_.begin(), candidates_.end(), after,
          [](std::uint64_t bit, const Candidate& candidate) { return bit < candidate.bit; });
      if (it != candidates_.end()) {
        found = *it;
        return true;
      }
      if (!read_more()) return false;
    }
  }

  // Holds at least `bits` bits of the data, reading on as needed.
  bool hold_bits(std::uint64_t bits) {
    while (held_bits() < bits) {
      if (!read_more()) return false;
    }
    return true;
  }

  std::unique_ptr<Piece> make_piece(std::uint64_t start, const Candidate& end, int level) {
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

  // Launches pieces ahead, from chain_next_ on: one for each thread and
  // two more, so that the threads stay busy while the reader takes one.
  void launch() {
    while (chain_open_ && pieces_.size() < static_cast<std::size_t>(threads_) + 2) {
      Candidate end;
      if (!next_candidate(chain_next_, end)) {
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
      chain_open_ =
          hold_bits((next + kHeaderBytes) * 8 + kMagicBits) && header_level(next) != 0 &&
          bits_at(window_.data(), (next - base_ + kHeaderBytes) * 8, kMagicBits) == kBlockMagic;
      if (chain_open_) {
        chain_level_ = header_level(next);
        chain_next_ = (next + kHeaderBytes) * 8;
      }
    }
  }

  // The block size of the stream header at byte `at` (held), 0 when it is
  // none.
  int header_level(std::uint64_t at) const {
    const unsigned char* header = at_byte(at);
    if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' ||
        header[3] > '9') {
      return 0;
    }
    return header[3] - '0';
  }

  void drop_pieces() {
    for (const auto& piece : pieces_) workers_->wait(piece.get());
    pieces_.clear();
  }

  // The next step: a stream's start, or the block at head_.
  void advance() {
    if (phase_ == Phase::kStreamStart) {
      start_stream();
      return;
    }
    if (!workers_) {
      workers_ = std::make_unique<Workers>(threads_);
      if (!workers_->usable()) {
        hand_over(head_, true);
        return;
      }
    }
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
    combined_ = (combined_ << 1 | combined_ >> 31) ^ piece->block_crc;
    head_ = piece->end;
    serving_ = std::move(piece);
    served_ = 0;
    if (serving_->outcome == Piece::Outcome::kSoundLarge) begin_decoding_again();
    launch();
  }

  // After `piece` failed: the same block up to each later mark in turn,
  // while it may yet end there; the piece that decodes, or null.
  std::unique_ptr<Piece> longer_piece(std::unique_ptr<Piece> piece) {
    while (!piece->broke_early) {
      Candidate end;
      if (!next_candidate(piece->end, end) || end.bit - head_ > kMostBlockBits) {
        return nullptr;
      }
      piece = make_piece(head_, end, level_);
      decode_piece(*piece);
      if (piece->outcome != Piece::Outcome::kBroken) return piece;
    }
    return nullptr;
  }

  // A stream begins at byte stream_start_: its header, then its first
  // block or at once its end.
  void start_stream() {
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
      stream_start_ = (first + kMagicBits + kCrcBits + 7) / 8;
    } else {
      hand_over(at * 8, true);
    }
  }

  // After the block whose piece ended at a stream's end: the stream's CRC,
  // then the next stream.
  void end_stream() {
    const std::uint64_t crc_at = head_ + kMagicBits;
    if (!hold_bits(crc_at + kCrcBits)) {
      if (input_failed_) {
        fail(input_failure_);
      } else {
        fail("bzip2 data is cut short");
      }
      return;
    }
    if (bits_at(window_.data(), crc_at - base_ * 8, kCrcBits) != combined_) {
      fail("bzip2 data is damaged");
      return;
    }
    stream_start_ = (crc_at + kCrcBits + 7) / 8;
    phase_ = Phase::kStreamStart;
    forget_before(stream_start_);
  }

  void end_or_fail_for_input() {
    if (input_failed_) {
      fail(input_failure_);
    } else {
      phase_ = Phase::kEnded;
    }
  }

  void fail(std::string text) {
    failure_ = std::move(text);
    phase_ = Phase::kFailed;
  }

  // Drops the held bytes before byte `byte`, once they are many.
  void forget_before(std::uint64_t byte) {
    const std::uint64_t drop = byte - base_;
    if (drop < kReadSize * 8 || drop > window_.size()) return;
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ = byte;
    while (!candidates_.empty() && candidates_.front().bit < byte * 8) candidates_.pop_front();
  }

  // Gives what the piece in hand decoded; 0 once it is all given.
  long serve(void* buffer, std::size_t count) {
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
    if (got > 0) return static_cast<long>(got);
    // The block decoded whole before; only memory can fail it now.
    if (result != BZ_STREAM_END) fail_for_memory();
    finish_serving();
    return 0;
  }

  void begin_decoding_again() {
    again_ = bz_stream();
    again_open_ = BZ2_bzDecompressInit(&again_, 0, 0) == BZ_OK;
    if (!again_open_) return;
    again_.next_in = reinterpret_cast<char*>(serving_->stream.data());
    again_.avail_in = static_cast<unsigned>(serving_->stream.size());
  }

  void fail_for_memory() {
    fail("not enough memory for bzip2 data");
    memory_failure_ = true;
  }

  void finish_serving() {
    const bool stream_ends = serving_->end_is_stream_end;
    serving_.reset();
    if (phase_ == Phase::kFailed) return;
    forget_before(head_ / 8);
    if (stream_ends) end_stream();
  }

  // Leaves the rest to one decoder, from bit `at`: a stream's start (byte
  // aligned, read as it stands), or a block's, behind a lead whose bits
  // end at the same place in a byte.
  void hand_over(std::uint64_t at, bool stream_start) {
    drop_pieces();
    workers_.reset();
    std::vector<unsigned char> first;
    std::size_t drop = 0;
    const std::uint64_t byte = at / 8;
    if (stream_start) {
      const unsigned char* held_end = window_.data() + window_.size();
      first.assign(at_byte(byte), held_end);
    } else {
      const Lead& lead = leads()[at % 8];
      first.assign(lead.bytes.begin(),
                   lead.bytes.begin() + static_cast<std::ptrdiff_t>(lead.bits / 8));
      first[3] = static_cast<unsigned char>('0' + level_);
      const int shared = static_cast<int>(at % 8);
      std::uint64_t from = byte;
      if (shared > 0) {
        const unsigned high = 0xFFu << (8 - shared) & 0xFFu;
        first.push_back(static_cast<unsigned char>((lead.bytes[lead.bits / 8] & high) |
                                                   (*at_byte(byte) & ~high & 0xFFu)));
        ++from;
      }
      first.insert(first.end(), window_.data() + (from - base_), window_.data() + window_.size());
      drop = lead.decoded;
    }
    window_ = std::vector<unsigned char>();
    candidates_.clear();
    handover_ = make_decompressor(Compression::kBzip2,
                                  std::make_unique<HandoverSource>(std::move(first), *this), 1);
    if (drop > 0) handover_->discard(drop);
  }

  std::unique_ptr<ByteSource> compressed_;
  int threads_;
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

long HandoverSource::read(void* buffer, std::size_t count) {
  if (at_ < first_.size()) {
    const std::size_t left = first_.size() - at_;
    const std::size_t step = left < count ? left : count;
    std::memcpy(buffer, first_.data() + at_, step);
    at_ += step;
    if (at_ == first_.size()) first_ = std::vector<unsigned char>();
    return static_cast<long>(step);
  }
  if (owner_.input_failed_) return -1;
  if (owner_.input_ended_) return 0;
  return owner_.compressed_->read(buffer, count);
}

std::string HandoverSource::error_text() {
  return owner_.input_failed_ ? owner_.input_failure_ : owner_.compressed_->error_text();
}

}  // namespace

std::unique_ptr<ByteSource> make_parallel_bzip2(std::unique_ptr<ByteSource> compressed,
                                                int threads) {
  return std::make_unique<ParallelBzip2>(std::move(compressed), threads < 1 ? 1 : threads);
}

}  // namespace kippa
