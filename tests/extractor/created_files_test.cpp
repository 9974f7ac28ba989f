#include "extractor/created_files.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// The table with the landing of each map line at hand, as the map file
// has it for the run.
struct Files {
  CreatedFiles table;
  std::map<std::uint64_t, std::string> landing_at;  // by map line offset

  std::optional<MapLineName> insert(const std::string& landing, MapLineName line,
                                    std::uint64_t hash = 0) {
    landing_at[line.offset] = landing;
    return table.insert(hash != 0 ? hash : landing_hash(landing), line,
                        [&](MapLineName earlier) { return landing_at[earlier.offset] == landing; });
  }
};

TEST(CreatedFilesTest, ReportsTheLatestEarlierMakerAcrossGrowth) {
  Files files;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    EXPECT_FALSE(files.insert("D.064\\F" + std::to_string(i), {i * 40, 10, 12}).has_value()) << i;
  }
  auto earlier = files.insert("D.064\\F1234", {999999, 7, 11});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 1234u * 40);
  EXPECT_EQ(earlier->length, 10u);
  EXPECT_EQ(earlier->mapped, 12u);
  earlier = files.insert("D.064\\F1234", {1000500, 8, 11});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 999999u);
  EXPECT_EQ(earlier->length, 7u);
  // Long names (from extension headers) and large map files keep their
  // offsets and lengths whole.
  const std::uint64_t far = std::uint64_t{1} << 36;
  EXPECT_FALSE(files.insert("D.064\\LONG", {far, 300000, 255}).has_value());
  earlier = files.insert("D.064\\LONG", {far + 300100, 1, 10});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, far);
  EXPECT_EQ(earlier->length, 300000u);
  EXPECT_EQ(earlier->mapped, 255u);
}

// Landings whose hashes agree are still different places.
TEST(CreatedFilesTest, EqualHashesOfDifferentLandingsAreNoReplacement) {
  Files files;
  const std::uint64_t hash = 0x123456789ABCDEFull;
  EXPECT_FALSE(files.insert("A.061", {0, 1, 5}, hash).has_value());
  EXPECT_FALSE(files.insert("B.062", {100, 1, 5}, hash).has_value());
  auto earlier = files.insert("B.062", {200, 1, 5}, hash);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 100u);
  earlier = files.insert("A.061", {300, 1, 5}, hash);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 0u);
}

}  // namespace
}  // namespace kippa
