/*
 * Checks how split_path cuts a name into drive and directory parts, and what base_name takes from
 * the same name.
 */
#include "extractor/naming/split_path.h"

#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(SplitPathTest, DrivePartsAndDirectoryParts) {
  // The drive part runs through the colon, even past a slash, as in "dir/12:". base_name cuts at
  // slashes only, after dropping trailing ones, so it can overlap the drive part: "c:foo" has
  // drive "c:" and base "c:foo".
  struct Case {
    std::string name;
    std::string drive_part;
    std::string directory_part;
    std::string base;
  } cases[] = {
      {"docs/readme.txt", "", "docs/", "readme.txt"},
      {"readme", "", "", "readme"},
      {"/etc/x", "", "/etc/", "x"},
      {"c:/a/b", "c:", "/a/", "b"},
      {"c:a/b", "c:", "a/", "b"},
      {"c:foo", "c:", "", "c:foo"},
      {"dir/12:30.log", "dir/12:", "", "12:30.log"},
      {"a\\", "", "a\\", "a"},
      {"a\\b/c", "", "a\\b/", "c"},
      {"\\/", "", "\\/", ""},
      {"", "", "", ""},
      {"a/b//", "", "a/b//", "b"},
      {"c:", "c:", "", "c:"},
      {"c:/", "c:", "/", "c:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("split_path(\"" + c.name + "\")");
    SplitPath split = split_path(c.name);
    EXPECT_EQ(split.drive_part, c.drive_part);
    EXPECT_EQ(split.directory_part, c.directory_part);
    EXPECT_EQ(base_name(c.name), c.base);
  }
}

}  // namespace
}  // namespace kippa
