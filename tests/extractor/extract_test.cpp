/*
 * Checks, table by table, how a member name from an archive becomes a path and a timestamp.
 * split_path and base_name cut the name up, plan_member turns it into a mapped path or a reason to
 * skip it, and the dos_ functions pack its date. The tests pass names or hand-filled records
 * straight in and compare what comes back, so no file system takes part.
 */
#include "extractor/extract.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// The drive part runs through the colon even when a slash comes before it, so "dir/12:30.log" has
// the drive "dir/12:" and no directory. Both slash and backslash end a directory part.
TEST(SplitPathTest, DrivePartsAndDirectoryParts) {
  struct Case {
    std::string name;
    bool drive_found;
    std::string drive_part;
    bool directory_found;
    std::string directory_part;
    std::string base;
  } cases[] = {
      {"docs/readme.txt", false, "", true, "docs/", "readme.txt"},
      {"readme", false, "", false, "", "readme"},
      {"/etc/x", false, "", true, "/etc/", "x"},
      {"c:/a/b", true, "c:", true, "/a/", "b"},
      {"c:a/b", true, "c:", true, "a/", "b"},
      {"c:foo", true, "c:", false, "", "c:foo"},
      {"dir/12:30.log", true, "dir/12:", false, "", "12:30.log"},
      {"a\\", false, "", true, "a\\", "a"},
      {"a\\b/c", false, "", true, "a\\b/", "c"},
      {"\\/", false, "", true, "\\/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("split_path(\"" + c.name + "\")");
    SplitPath split = split_path(c.name);
    EXPECT_EQ(split.drive_found, c.drive_found);
    EXPECT_EQ(split.drive_part, c.drive_part);
    EXPECT_EQ(split.directory_found, c.directory_found);
    EXPECT_EQ(split.directory_part, c.directory_part);
    // base_name gets the whole name, not what split_path left over, so "c:foo" keeps its drive
    // here.
    EXPECT_EQ(base_name(c.name), c.base);
  }
}

// Each component becomes a stem without dots or colons, then the sum of its original characters in
// three hex digits: "docs" is 100+111+99+115 = 425, hence "docs.1A9". The limit shortens directory
// stems only; with 3, "docs" becomes "doc" while the file stem keeps its eight characters. Any
// ".." component skips the member, even where "a/.." would end up back at the start.
TEST(PlanMemberTest, MappedPathsStayBelowTheStartDirectory) {
  struct Case {
    std::string name;
    int limit;
    std::string mapped_path;
    Skip skip;
    std::string removed_drive;
    char removed_separator;
  } cases[] = {
      {"docs/", 8, "docs.1A9\\", Skip::kNone, "", 0},
      {"docs/readme.txt", 8, "docs.1A9\\readmetx.3FC", Skip::kNone, "", 0},
      {"docs/readme.txt", 3, "doc.1A9\\readmetx.3FC", Skip::kNone, "", 0},
      {"readme", 8, "readme.26E", Skip::kNone, "", 0},
      {"a/b/", 8, "a.061\\b.062\\", Skip::kNone, "", 0},
      {"./x", 8, ".\\x.078", Skip::kNone, "", 0},
      {"a\\", 8, "a.061\\a.061", Skip::kNone, "", 0},
      {"/etc/x", 8, "etc.13C\\x.078", Skip::kNone, "", '/'},
      {"/x", 8, "x.078", Skip::kNone, "", '/'},
      {"//x", 8, "x.078", Skip::kNone, "", '/'},
      {"c:/a/b", 8, "a.061\\b.062", Skip::kNone, "c:", '/'},
      {"C:\\a\\b", 8, "a.061\\b.062", Skip::kNone, "C:", '\\'},
      {"c:a/b", 8, "a.061\\b.062", Skip::kNone, "c:", 0},
      {"c:foo", 8, "cfoo.1E1", Skip::kNone, "c:", 0},
      {"dir/12:30.log", 8, "1230log.270", Skip::kNone, "dir/12:", 0},
      {"/", 8, ".\\", Skip::kNone, "", '/'},
      {"c:/", 8, ".\\", Skip::kNone, "c:", '/'},
      {"../x", 8, "", Skip::kClimbsOut, "", 0},
      {"a/../../x", 8, "", Skip::kClimbsOut, "", 0},
      {"a/..", 8, "", Skip::kClimbsOut, "", 0},
      {"a/../", 8, "", Skip::kClimbsOut, "", 0},
      {"C:../x", 8, "", Skip::kClimbsOut, "C:", 0},
      {"..", 8, "", Skip::kClimbsOut, "", 0},
      {"/\\", 8, "", Skip::kNoFile, "", '/'},
      {"\\/", 8, ".\\", Skip::kNone, "", '\\'},
      {".../x", 8, ".08A\\x.078", Skip::kNone, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("plan_member(\"" + c.name + "\")");
    MemberRecord member;
    member.name = c.name;
    // Only a trailing slash marks a directory, so "a\" is planned as a file inside a directory of
    // the same name.
    member.is_directory = c.name.back() == '/';
    MemberPlan plan = plan_member(member, c.limit);
    EXPECT_EQ(plan.skip, c.skip);
    // A skipped member's path is not compared, but its removed drive and separator still are:
    // "C:../x" must report "C:".
    if (c.skip == Skip::kNone) {
      EXPECT_EQ(plan.mapped_path, c.mapped_path);
    }
    EXPECT_EQ(plan.removed_drive, c.removed_drive);
    EXPECT_EQ(plan.removed_separator, c.removed_separator);
  }
}

TEST(PlanMemberTest, OverlongMappedPathIsSkipped) {
  MemberRecord member;
  for (int i = 0; i < 49; ++i) member.name += "a/";
  member.name += "b";  // 49 directories of 6 characters and a file of 5
  // 49 * 6 + 5 = 299 characters is too long; the 251 below must pass.
  EXPECT_EQ(plan_member(member, 8).skip, Skip::kPathTooLong);
  member.name = member.name.substr(2 * 8);  // 41 directories: 251 characters
  EXPECT_EQ(plan_member(member, 8).skip, Skip::kNone);
  EXPECT_EQ(plan_member(member, 8).mapped_path.size(), 251u);
}

// Seconds are stored halved, so 51 packs as 25 and second 1 as 0. Years count from 1980, and
// earlier dates become midnight on 1 January 1980.
TEST(DosTimeTest, PackedWords) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::uint16_t time_word, date_word;
  } cases[] = {
      {1992, 6, 15, 13, 45, 51, (13 << 11) | (45 << 5) | 25, (12 << 9) | (6 << 5) | 15},
      {1980, 1, 1, 0, 0, 1, 0, (1 << 5) | 1},
      {1970, 6, 1, 12, 0, 0, 0, (1 << 5) | 1},
      {1979, 12, 31, 23, 59, 59, 0, (1 << 5) | 1},
      {2106, 2, 7, 6, 28, 15, (6 << 11) | (28 << 5) | 7, (126 << 9) | (2 << 5) | 7},
  };
  for (const Case& c : cases) {
    MemberRecord member;
    member.year = c.year;
    member.month = c.month;
    member.day = c.day;
    member.hour = c.hour;
    member.minute = c.minute;
    member.second = c.second;
    SCOPED_TRACE(std::to_string(c.year));
    EXPECT_EQ(dos_time_word(member), c.time_word);
    EXPECT_EQ(dos_date_word(member), c.date_word);
  }
}

}  // namespace
}  // namespace kippa
