#include "extractor/created_files.h"

#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(CreatedFilesTest, ReportsTheLatestEarlierMakerAcrossGrowth) {
  CreatedFiles files;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    EXPECT_FALSE(files.insert("d.064\\f" + std::to_string(i), {i * 40, 10}).has_value()) << i;
  }
  auto earlier = files.insert("d.064\\f1234", {999999, 7});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 1234u * 40);
  EXPECT_EQ(earlier->length, 10u);
  earlier = files.insert("d.064\\f1234", {1000500, 8});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, 999999u);
  EXPECT_EQ(earlier->length, 7u);
  // Long names (from extension headers) and large map files keep their
  // offsets and lengths whole.
  const std::uint64_t far = std::uint64_t{1} << 36;
  EXPECT_FALSE(files.insert("d.064\\long", {far, 300000}).has_value());
  earlier = files.insert("d.064\\long", {far + 300100, 1});
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(earlier->offset, far);
  EXPECT_EQ(earlier->length, 300000u);
}

}  // namespace
}  // namespace kippa
