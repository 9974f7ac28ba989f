#include "extractor/tree/created_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/naming/landing.h"

namespace kippa {
namespace {

// The table over a map file held here: each line's landing (empty for a
// directory's line), at offsets 100 apart, its name one byte longer than
// the landing; every third name is no plain one.
struct Files {
  explicit Files(bool read_back = true) { table.set_lines_read_back(read_back); }

  CreatedFiles table;
  std::vector<std::string> lines;
  int groups_read = 0;
  std::size_t earlier_line = 0;  // the line that the last replacement found

  void directory() { add_line(""); }

  // Whether the file at `landing` replaces an earlier one.
  bool file(const std::string& landing, std::uint64_t hash = 0) {
    const bool replaces = table.insert(
        hash != 0 ? hash : landing_hash(landing),
        [&](std::uint64_t offset, std::uint64_t end, const std::vector<std::size_t>& name_bytes) {
          ++groups_read;
          EXPECT_TRUE(end == ~std::uint64_t{0} || end == offset + 100 * name_bytes.size());
          bool found = false;
          for (std::size_t i = 0; i < name_bytes.size(); ++i) {
            const std::size_t line = offset / 100 + i;
            EXPECT_LT(line, lines.size());
            EXPECT_EQ(name_bytes[i], name_kept(line)) << line;
            if (lines[line] == landing) {
              found = true;
              earlier_line = line;
            }
          }
          return found;
        });
    add_line(landing);
    return replaces;
  }

  void add_line(const std::string& landing) {
    table.add_line(lines.size() * 100, landing.size() + 1, lines.size() % 3 != 0);
    lines.push_back(landing);
  }

  // The name length that the table gives for `line`.
  std::size_t name_kept(std::size_t line) const {
    const std::size_t length = lines[line].size() + 1;
    const bool plain = line % 3 != 0 && length <= CreatedFiles::kLongestPlainName;
    return plain ? CreatedFiles::kPlainName : length;
  }
};

TEST(CreatedFilesTest, ReportsTheLatestEarlierFileAcrossGrowth) {
  for (bool read_back : {true, false}) {
    SCOPED_TRACE(read_back ? "map read back" : "map not read back");
    Files files(read_back);
    for (int i = 0; i < 50000; ++i) {
      if (i % 7 == 0) files.directory();
      EXPECT_FALSE(files.file("D.064\\F" + std::to_string(i))) << i;
    }
    EXPECT_TRUE(files.file("D.064\\F1234"));
    EXPECT_TRUE(files.file("D.064\\F1234"));
    EXPECT_FALSE(files.file("D.064\\F50000"));
    if (read_back) {
      EXPECT_EQ(files.earlier_line, files.lines.size() - 3) << "the latest of the two";
      EXPECT_LT(files.groups_read, 10) << "groups read back for hashes that agree by chance";
    }
  }
}

// Landings whose hashes agree are still different places: where the map
// reads back, in the bits kept; where it does not, in the top 32 bits.
TEST(CreatedFilesTest, EqualBitsOfDifferentLandingsAreNoReplacement) {
  Files read_back;
  const std::uint64_t hash = 0x123456789ABCDEFull;
  EXPECT_FALSE(read_back.file("A.061", hash));
  EXPECT_FALSE(read_back.file("B.062", hash));
  EXPECT_TRUE(read_back.file("B.062", hash));
  EXPECT_EQ(read_back.earlier_line, 1u);
  EXPECT_TRUE(read_back.file("A.061", hash));
  EXPECT_EQ(read_back.earlier_line, 0u);

  Files whole_hash(false);
  EXPECT_FALSE(whole_hash.file("A.061", hash));
  EXPECT_FALSE(whole_hash.file("B.062", hash ^ 1));
  EXPECT_TRUE(whole_hash.file("A.061", hash));
  EXPECT_TRUE(whole_hash.file("B.062", hash ^ 1));
}

// Hashes chosen to agree in their top 32 bits pile up on one slot: past
// the distance a slot records they are kept aside, and still found.
TEST(CreatedFilesTest, ManyHashesWithTheSameTopBits) {
  for (bool read_back : {true, false}) {
    SCOPED_TRACE(read_back ? "map read back" : "map not read back");
    Files files(read_back);
    const std::uint64_t top = 0xDEADBEEFull << 32;
    for (std::uint64_t i = 1; i <= 300; ++i) {
      EXPECT_FALSE(files.file("F" + std::to_string(i), top | i)) << i;
    }
    for (int i = 0; i < 3000; ++i) files.file("G" + std::to_string(i));
    for (std::uint64_t i = 1; i <= 300; i += 13) {
      EXPECT_TRUE(files.file("F" + std::to_string(i), top | i)) << i;
    }
  }
}

// Many lines before the first file, and many more after: the groups grow
// longer as needed, and every replacement is still found.
TEST(CreatedFilesTest, LongGroups) {
  Files files;
  for (int i = 0; i < 100000; ++i) files.directory();
  for (int i = 0; i < 2000; ++i) {
    EXPECT_FALSE(files.file("F" + std::to_string(i)));
    for (int j = 0; j < 20; ++j) files.directory();
  }
  for (int i = 0; i < 2000; i += 97) {
    EXPECT_TRUE(files.file("F" + std::to_string(i))) << i;
    EXPECT_EQ(files.lines[files.earlier_line], "F" + std::to_string(i));
  }
  // Names of 240 bytes and more take more than a byte.
  for (std::size_t length : {238, 239, 240, 300, 70000, 70001}) {
    EXPECT_FALSE(files.file(std::string(length, 'L')));
    files.directory();
  }
  for (std::size_t length : {238, 239, 240, 300, 70000, 70001}) {
    EXPECT_TRUE(files.file(std::string(length, 'L'))) << length;
  }
}

// Many members on few landings (one name again and again, a few names
// appended again and again): each check reads back one group of at most
// 128 lines, however many lines the map holds, and finds the latest.
TEST(CreatedFilesTest, AChecksLinesAreBoundedOnFewLandings) {
  for (int names : {1, 500}) {
    SCOPED_TRACE(std::to_string(names) + " names");
    Files files;
    std::size_t most_lines = 0;
    for (int i = 0; i < 60000; ++i) {
      const std::string landing = "SRC.14D\\F" + std::to_string(i % names) + ".0B7";
      const int before = files.groups_read;
      const std::size_t line = files.lines.size();
      files.table.insert(landing_hash(landing), [&](std::uint64_t offset, std::uint64_t,
                                                    const std::vector<std::size_t>& name_bytes) {
        most_lines = std::max(most_lines, name_bytes.size());
        ++files.groups_read;
        for (std::size_t j = 0; j < name_bytes.size(); ++j) {
          if (files.lines[offset / 100 + j] == landing) return true;
        }
        return false;
      });
      files.add_line(landing);
      EXPECT_LE(files.groups_read - before, 1) << line;
    }
    EXPECT_LE(most_lines, 128u);
  }
}

// A million tiny files in a thousand directories, as an archive of them
// has them: at most about 6 bytes a file at any time.
TEST(CreatedFilesTest, AMillionFilesInAFewBytesEach) {
  CreatedFiles table;
  std::uint64_t offset = 0;
  std::size_t most_held = 0;
  int groups_read = 0;
  const auto never = [&](std::uint64_t, std::uint64_t, const std::vector<std::size_t>&) {
    ++groups_read;
    return false;
  };
  constexpr int kFiles = 1000000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string directory = "D" + std::to_string(i / 1000) + ".0A3\\";
    if (i % 1000 == 0) {
      table.add_line(offset, directory.size() + 3, true);
      offset += 2 * directory.size() + 6;
    }
    const std::string landing = directory + "F" + std::to_string(i % 1000) + ".0B7";
    EXPECT_FALSE(table.insert(landing_hash(landing), never)) << i;
    table.add_line(offset, landing.size() + 3, true);
    offset += 2 * landing.size() + 6;
    if (i % 997 == 0 && table.bytes_held() > most_held) most_held = table.bytes_held();
  }
  // Every file is still found after all the growing.
  const auto always = [](std::uint64_t, std::uint64_t, const std::vector<std::size_t>&) {
    return true;
  };
  for (int i = 0; i < kFiles; i += 997) {
    const std::string landing =
        "D" + std::to_string(i / 1000) + ".0A3\\F" + std::to_string(i % 1000) + ".0B7";
    EXPECT_TRUE(table.insert(landing_hash(landing), always)) << i;
    table.add_line(offset, landing.size() + 3, true);
    offset += 2 * landing.size() + 6;
  }
  EXPECT_LE(table.bytes_held(), std::size_t{6} * kFiles);
  EXPECT_LE(most_held, std::size_t{6} * kFiles);
  // 32 bits of the hash tell the files apart: about n * n / 2^33 pairs agree.
  EXPECT_LT(groups_read, 250) << "groups read back for hashes that agree by chance";
}

}  // namespace
}  // namespace kippa
