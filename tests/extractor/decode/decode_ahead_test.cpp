#include "extractor/decode/decode_ahead.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A writer that only counts the threads that began with it.
class CountingWriter final : public platform::FileWriter {
 public:
  platform::FileOutcome write_file(const platform::FileOrder&) override { return {}; }
  bool protect(const std::string&) override { return true; }
  bool remove(platform::DirHandle, std::string_view, bool, int&) override { return false; }
  std::string error_text(int) override { return ""; }
  long read_source(int, void*, std::size_t, int&) override { return -1; }
  void begin_worker_thread() override { ++workers_begun; }
  std::atomic<int> workers_begun{0};
};

// A decoder that gives `total` bytes of a pattern, in pieces of the sizes
// that `pieces` lists in turn, then ends or fails as a decompressor does:
// read() that goes past a failure is -1, read_some() gives the bytes
// before it first.
class ScriptedDecoder final : public ByteSource {
 public:
  ScriptedDecoder(std::size_t total, bool fails, std::vector<std::size_t> pieces)
      : total_(total), fails_(fails), pieces_(std::move(pieces)) {}

  long read(void* buffer, std::size_t count) override {
    if (broken_) return -1;
    const std::size_t left = total_ - position_;
    if (count > left && fails_) {
      broken_ = true;
      return -1;
    }
    const std::size_t step = count < left ? count : left;
    give(buffer, step);
    return static_cast<long>(step);
  }

  long read_some(void* buffer, std::size_t count) override {
    if (broken_) return -1;
    const std::size_t left = total_ - position_;
    if (left == 0) {
      broken_ = fails_;
      return fails_ ? -1 : 0;
    }
    std::size_t step = pieces_[next_piece_++ % pieces_.size()];
    if (step > count) step = count;
    if (step > left) step = left;
    give(buffer, step);
    return static_cast<long>(step);
  }

  std::string error_text() override { return "xz data is damaged"; }
  bool failed_for_memory() override { return broken_ && total_ == 7; }

 private:
  void give(void* buffer, std::size_t count) {
    auto* into = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < count; ++i) into[i] = byte_at(position_ + i);
    position_ += count;
  }
  static unsigned char byte_at(std::size_t at) {
    return static_cast<unsigned char>(at * 7 + at / 251);
  }

  std::size_t total_;
  bool fails_;
  std::vector<std::size_t> pieces_;
  std::size_t next_piece_ = 0;
  std::size_t position_ = 0;
  bool broken_ = false;
};

// A step of the reader: read `count` bytes, or discard them.
struct Step {
  bool discard;
  std::size_t count;
};

// What the reader saw: each step's result, and the bytes read.
std::vector<std::string> outcome(ByteSource& source, const std::vector<Step>& steps) {
  std::vector<std::string> seen;
  for (const Step& step : steps) {
    if (step.discard) {
      seen.push_back("discard " + std::to_string(source.discard(step.count)));
      continue;
    }
    std::string bytes(step.count, '\0');
    const long got = source.read(bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    seen.push_back("read " + std::to_string(got) + " " + bytes);
    if (got < 0)
      seen.push_back(source.error_text() + (source.failed_for_memory() ? ", memory" : ""));
  }
  return seen;
}

// Read through the thread, every stream gives what it gives read
// directly: the same bytes, the same short count at its end, the same
// failure at the same byte (never sooner, never later), whatever the
// pieces the decoder makes and the sizes the reader asks for.
TEST(DecodeAheadTest, ReadsAsTheDecoderItselfUpToTheByteWhereItFails) {
  constexpr std::size_t kBuffer = DecodeAhead::kBufferSize;
  struct Case {
    const char* name;
    std::size_t total;
    bool fails;
    std::vector<std::size_t> pieces;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"empty stream", 0, false, {100}, {{false, 512}, {false, 512}}},
      {"fails at once", 0, true, {100}, {{false, 512}, {false, 1}}},
      {"fails for memory", 7, true, {3}, {{false, 5}, {false, 5}}},
      {"fails inside the first read", 300, true, {7, 1}, {{false, 512}, {false, 512}}},
      {"fails right after a read", 1024, true, {1000}, {{false, 512}, {false, 512}, {false, 1}}},
      {"ends inside a read", 1000, false, {64}, {{false, 512}, {false, 512}, {false, 512}}},
      {"a buffer's worth, then the end",
       kBuffer,
       false,
       {kBuffer},
       {{false, kBuffer - 1}, {false, 2}, {false, 2}}},
      {"fails across buffers in a discard",
       5 * kBuffer + 3,
       true,
       {kBuffer, 1, 99999},
       {{false, 512}, {true, 4 * kBuffer}, {false, kBuffer}, {true, 5}, {false, 1}}},
      {"discard exactly to a failure",
       3 * kBuffer,
       true,
       {12345},
       {{true, 3 * kBuffer}, {false, 512}, {false, 512}}},
      {"many small reads over many buffers",
       9 * kBuffer + 17,
       false,
       {kBuffer, 3},
       std::vector<Step>(2000, Step{false, 32256 / 21 * 21})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDecoder direct(c.total, c.fails, c.pieces);
    CountingWriter writer;
    std::vector<std::string> ahead_seen;
    {
      DecodeAhead ahead(std::make_unique<ScriptedDecoder>(c.total, c.fails, c.pieces), writer);
      ASSERT_TRUE(ahead.started());
      ahead_seen = outcome(ahead, c.steps);
    }
    EXPECT_EQ(writer.workers_begun, 1);
    EXPECT_EQ(ahead_seen, outcome(direct, c.steps));
  }
}

// A reader that stops early leaves the thread waiting on full buffers;
// ending the source stops it. What is ready counts the whole buffers made.
TEST(DecodeAheadTest, StopsWhenTheReaderGoesAwayMidStream) {
  CountingWriter writer;
  auto ahead = std::make_unique<DecodeAhead>(
      std::make_unique<ScriptedDecoder>(std::size_t{1} << 30, false,
                                        std::vector<std::size_t>{256 * 1024}),
      writer);
  char bytes[100];
  ASSERT_EQ(ahead->read(bytes, sizeof bytes), 100);
  EXPECT_GE(ahead->ready(), 256u * 1024 - 100);
  ahead.reset();
}

TEST(DecodeAheadTest, DecodeThreadsAsTheSettingAsks) {
  struct Case {
    int cores;
    const char* setting;
    int want;
  };
  const Case cases[] = {
      {16, nullptr, 16}, {2, nullptr, 2}, {1, nullptr, 0}, {16, "1", 0},
      {16, "3", 3},      {1, "4", 4},     {8, "x", 8},     {8, "", 8},
      {8, "0", 8},       {8, "-2", 8},    {8, "1000", 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_threads(c.cores, c.setting), c.want)
        << "decode_threads(" << c.cores << ", " << (c.setting ? c.setting : "null") << ")";
  }
}

}  // namespace
}  // namespace kippa
