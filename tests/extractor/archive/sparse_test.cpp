/*
 * Checks how sparse maps are read from their three forms, which are binary entries in header
 * blocks, a comma-separated list and lines of text, and how a finished map is judged against the
 * file's sizes. The functions are called directly on bytes built in memory, with no archive around
 * them. In the old form the header and its extension blocks add to one map, and each call's result
 * says whether another block follows. The text form keeps its state between add() calls, so a
 * caller feeds it pieces for as long as it answers kMore. Reading and judging are separate: a map
 * may be read well and still be refused.
 */
#include "extractor/archive/sparse.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A block with the sparse entries written as GNU tar writes them: eleven
// octal digits and a NUL per number.
struct Block {
  // Zeroed, so entries and flags that a test does not set read as unused.
  unsigned char bytes[kBlockSize] = {};
  Block& number(int offset, std::uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(value));
    // Copies the digits without the NUL, which the zeroed block already supplies. Eleven octal
    // digits hold values below 2^33.
    std::memcpy(bytes + offset, text, 11);
    return *this;
  }
  // `first` is the byte where the first entry starts. Nothing here checks the room: a header takes
  // 4 entries, an extension block 21.
  Block& entries(int first, const std::vector<SparseChunk>& map) {
    for (std::size_t i = 0; i < map.size(); ++i) {
      const int at = first + static_cast<int>(i) * kSparseEntrySize;
      number(at, map[i].offset).number(at + kSparseNumberSize, map[i].length);
    }
    return *this;
  }
};

TEST(OldSparseTest, HeaderAndExtensionBlocks) {
  const std::vector<SparseChunk> in_header = {{1048576, 4096}, {3141632, 4096}, {3145728, 0}};
  Block header;
  header.entries(kOldSparseStart, in_header).number(kOldSparseRealSize, 3145728);
  std::vector<SparseChunk> map;
  std::uint64_t real_size = 0;
  EXPECT_FALSE(old_sparse_header(header.bytes, map, real_size));
  EXPECT_EQ(map, in_header);
  EXPECT_EQ(real_size, 3145728u);

  std::vector<SparseChunk> many;
  // 25 chunks fill the header's 4 entries and one extension block's 21 exactly, so there is no
  // unused entry to end the map and only the flags tell whether more follows.
  for (std::uint64_t i = 0; i < 25; ++i) many.push_back({i * 1024, 512});
  Block full;
  full.entries(kOldSparseStart, {many.begin(), many.begin() + 4});
  full.bytes[kOldSparseExtended] = 1;
  Block first_extension;
  first_extension.entries(0, {many.begin() + 4, many.end()});
  Block second_extension;
  // The calls below add to the map they are given, so the chunks of the first header have to go.
  map.clear();
  EXPECT_TRUE(old_sparse_header(full.bytes, map, real_size));
  EXPECT_FALSE(old_sparse_extension(first_extension.bytes, map));
  EXPECT_EQ(map, many);
  // The same full block with its flag set now asks for another, and a block of zeros then ends the
  // map.
  first_extension.bytes[kSparseExtensionExtended] = 1;
  EXPECT_TRUE(old_sparse_extension(first_extension.bytes, map));
  EXPECT_FALSE(old_sparse_extension(second_extension.bytes, map));
}

TEST(OldSparseTest, Base256RealSize) {
  Block header;
  // The high bit marks a binary number, most significant byte first. Byte 7 of the 12 has four
  // bytes behind it, so a 1 there is worth 2^32.
  header.bytes[kOldSparseRealSize] = 0x80;
  header.bytes[kOldSparseRealSize + 7] = 0x01;  // 2^32
  std::vector<SparseChunk> map;
  std::uint64_t real_size = 0;
  old_sparse_header(header.bytes, map, real_size);
  EXPECT_EQ(real_size, 4294967296u);
  // Entries left at zero give no chunks, whereas "0,0" in a list below is a chunk.
  EXPECT_TRUE(map.empty());
}

TEST(ParseSparseMapListTest, Lists) {
  // Only digits in full pairs pass, with no blanks, signs or empty numbers. The largest 64-bit
  // value is taken and one more is refused. That an offset and its length overflow together is no
  // matter here; sparse_map_problem looks at that.
  struct Case {
    const char* text;
    bool ok;
    std::vector<SparseChunk> want;
  } cases[] = {
      {"1048576,4096,3145728,0", true, {{1048576, 4096}, {3145728, 0}}},
      {"0,0", true, {{0, 0}}},
      {"18446744073709551615,1", true, {{18446744073709551615u, 1}}},
      {"", false, {}},
      {"1,2,3", false, {}},
      {"1,,2", false, {}},
      {"1,2,", false, {}},
      {"1, 2", false, {}},
      {"-1,2", false, {}},
      {"18446744073709551616,1", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<SparseChunk> map;
    EXPECT_EQ(parse_sparse_map_list(c.text, map), c.ok)
        << "parse_sparse_map_list(\"" << c.text << "\")";
    if (c.ok) {
      EXPECT_EQ(map, c.want) << c.text;
    }
  }
}

TEST(SparseMapTextTest, MapsInAnyPieces) {
  using State = SparseMapText::State;
  struct Case {
    const char* name;
    std::string text;
    State want;
    std::vector<SparseChunk> map;
  } cases[] = {
      {"GNU tar's",
       "3\n1048576\n4096\n3141632\n4096\n3145728\n0\n",
       State::kDone,
       {{1048576, 4096}, {3141632, 4096}, {3145728, 0}}},
      {"no chunks", "0\n", State::kDone, {}},
      {"cut short", "2\n1\n2\n3\n", State::kMore, {{1, 2}}},
      {"NUL before the end", std::string("2\n1\n2\n\0\0", 8), State::kMalformed, {{1, 2}}},
      {"empty line", "1\n\n2\n", State::kMalformed, {}},
      {"letter", "1\n1x\n", State::kMalformed, {}},
      {"number past 64 bits", "1\n18446744073709551616\n0\n", State::kMalformed, {}},
  };
  for (const Case& c : cases) {
    // Whole, and in pieces cut at every place.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      SparseMapText text;
      State state = text.add(std::string_view(c.text).substr(0, cut));
      // The second piece is given only if the first left the map open, as a bad line may already
      // have been found in it.
      if (state == State::kMore) state = text.add(std::string_view(c.text).substr(cut));
      std::string padding(kBlockSize, '\0');
      if (state == State::kDone) {
        // Once the map is done, the NULs that fill up its block change nothing, while the same
        // NULs before the last number make it malformed.
        EXPECT_EQ(text.add(padding), State::kDone);
      }
      EXPECT_EQ(state, c.want);
      // Compared after a failure too: the pairs completed before the bad line stay in the map.
      EXPECT_EQ(text.map(), c.map);
    }
  }
}

TEST(SparseMapProblemTest, Maps) {
  // Stored chunks start on block boundaries, so two chunks of 10 bytes need 512 + 10 = 522 bytes
  // of data: 20 are too few and 600 are enough. Chunks may touch but not overlap.
  struct Case {
    const char* name;
    std::vector<SparseChunk> map;
    std::uint64_t real_size, data_size;
    bool sound;
  } cases[] = {
      {"GNU tar's", {{1048576, 4096}, {3141632, 4096}, {3145728, 0}}, 3145728, 8192, true},
      {"no chunks", {}, 100, 0, true},
      {"less data than the archive holds", {{0, 10}}, 10, 512, true},
      {"touching chunks", {{0, 512}, {512, 10}}, 522, 522, true},
      {"each chunk takes blocks of its own", {{0, 10}, {10, 10}}, 20, 20, false},
      {"two short chunks in two blocks", {{0, 10}, {20, 10}}, 30, 600, true},
      {"overlapping", {{0, 10}, {5, 10}}, 20, 20, false},
      {"out of order", {{10, 5}, {0, 5}}, 20, 10, false},
      {"past the real size", {{0, 11}}, 10, 11, false},
      {"offset past the real size", {{11, 0}}, 10, 0, false},
      {"offset and length overflowing",
       {{18446744073709551615u, 2}},
       18446744073709551615u,
       2,
       false},
      {"more data than the archive holds", {{0, 10}, {20, 10}}, 30, 15, false},
      {"more data in a chunk than the archive holds", {{0, 1025}}, 2000, 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text means the map is sound. The wording of a problem is not looked at here.
    EXPECT_EQ(sparse_map_problem(c.map, c.real_size, c.data_size).empty(), c.sound);
  }
}

// A map's text is read up to kMaxSparseMapText bytes, block by block: one
// that is done within it stands, one that runs on past it is too large,
// whatever count it claims.
TEST(SparseMapTextTest, TextPastTheBound) {
  using State = SparseMapText::State;
  const auto add_blocks = [](SparseMapText& text, const std::string& bytes) {
    State state = State::kMore;
    // Stops at the first state other than kMore, so the blocks behind it are not given.
    for (std::size_t at = 0; at < bytes.size() && state == State::kMore; at += kBlockSize) {
      state = text.add(std::string_view(bytes).substr(at, kBlockSize));
    }
    return state;
  };
  // A count of 7 characters and chunks of 4 fill the most text but a NUL.
  const std::size_t chunks = (kMaxSparseMapText - 7) / 4;
  std::string whole = std::to_string(chunks) + "\n";
  for (std::size_t i = 0; i < chunks; ++i) whole += "0\n0\n";
  // Fills up to the bound exactly with at most three NULs, since the division by 4 leaves no more
  // over.
  whole.resize(kMaxSparseMapText, '\0');
  SparseMapText within;
  EXPECT_EQ(add_blocks(within, whole), State::kDone);
  EXPECT_EQ(within.map().size(), chunks);

  // A count the text cannot reach, so the map is never done and only the bound can end the
  // reading.
  std::string endless = "999999999999\n";
  while (endless.size() < kMaxSparseMapText + kBlockSize) endless += "0\n0\n";
  endless.resize(kMaxSparseMapText + kBlockSize);
  SparseMapText past;
  EXPECT_EQ(add_blocks(past, endless), State::kTooLarge);
  // A chunk takes at least four characters, so the map grows with the text read and not with the
  // count claimed.
  EXPECT_LE(past.map().size(), kMaxSparseMapText / 4);
}

}  // namespace
}  // namespace kippa
