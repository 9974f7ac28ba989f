#include "extractor/tree/created_files.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "extractor/naming/landing.h"

namespace kippa {
namespace {

// The table with the landing of each place at hand, as the map file has
// it for the run.
struct Files {
  CreatedFiles table;
  std::map<std::uint64_t, std::string> landing_at;

  std::optional<std::uint64_t> insert(const std::string& landing, std::uint64_t place,
                                      std::uint64_t hash = 0) {
    landing_at[place] = landing;
    return table.insert(hash != 0 ? hash : landing_hash(landing), place,
                        [&](std::uint64_t earlier) { return landing_at[earlier] == landing; });
  }
};

TEST(CreatedFilesTest, ReportsTheLatestEarlierMakerAcrossGrowth) {
  Files files;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    EXPECT_FALSE(files.insert("D.064\\F" + std::to_string(i), i * 40).has_value()) << i;
  }
  auto earlier = files.insert("D.064\\F1234", 999999);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, 1234u * 40);
  earlier = files.insert("D.064\\F1234", ~std::uint64_t{0} - 5);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, 999999u);
  earlier = files.insert("D.064\\F1234", 7);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, ~std::uint64_t{0} - 5) << "all 64 bits of a place are kept";
}

// Landings whose hashes agree are still different places.
TEST(CreatedFilesTest, EqualHashesOfDifferentLandingsAreNoReplacement) {
  Files files;
  const std::uint64_t hash = 0x123456789ABCDEFull;
  EXPECT_FALSE(files.insert("A.061", 0, hash).has_value());
  EXPECT_FALSE(files.insert("B.062", 100, hash).has_value());
  auto earlier = files.insert("B.062", 200, hash);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, 100u);
  earlier = files.insert("A.061", 300, hash);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, 0u);
}

}  // namespace
}  // namespace kippa
