// The pieces of parallel bzip2 decoding (bzip2_parallel.cpp): the format's
// marks, bits read and written at any bit, the lead streams that let a
// block be decoded from any bit, one block as a stream of its own (a
// piece), and the threads that decode pieces.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kippa::bzip2 {

// The format's marks, written most significant bit first at any bit.
constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr int kMagicBits = 48;
constexpr int kCrcBits = 32;
// "BZh" and the block size, '1' to '9' (hundreds of kB).
constexpr std::uint64_t kHeaderBytes = 4;

// Decoded bytes that a block's piece holds for the reader; a block that
// decodes to more (long runs of one byte) is only checked, and decoded
// again as it is read.
constexpr std::size_t kMostHeld = std::size_t{8} << 20;
constexpr std::size_t kDecodeStep = std::size_t{1} << 20;

// Compressed bytes are read this many at a time: as many as the one-thread
// decompressor reads, so that a read that fails fails at the same place.
constexpr std::size_t kReadSize = 128 * 1024;

// The `count` (at most 48) bits at bit `at` of `data`.
inline std::uint64_t bits_at(const unsigned char* data, std::uint64_t at, int count) {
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
// block take a number of bits with the remainder `remainder` by 8, so that
// a block of another stream can follow it with its bytes as they stand,
// and whose CRC is `crc`: the stream's CRC then comes out as that of the
// stream whose blocks before are left out. What the tiny block decodes to
// is dropped. make_lead() is false when none could be made.
struct Lead {
  std::vector<unsigned char> bytes;  // "BZh9" and the block, the last byte in part
  std::uint64_t bits = 0;
  std::size_t decoded = 0;
};

bool make_lead(int remainder, std::uint32_t crc, Lead& lead);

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

// Decodes the piece's stream, setting its outcome and what it decoded.
void decode_piece(Piece& piece);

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

}  // namespace kippa::bzip2
