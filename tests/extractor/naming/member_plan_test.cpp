/*
 * Checks how a member's name becomes a plan: the mapped path, the drive and separator taken off
 * it, the reason to skip it, and the landing with its hashes. Plans are made both from nothing and
 * into one reused object, and the two must agree. The landing is then matched against mapped
 * paths, and two further tables cover the length limit and the names that count as valid 8.3
 * names.
 */
#include "extractor/naming/member_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/naming/landing.h"

namespace kippa {
namespace {

TEST(PlanMemberTest, MappedPathsStayBelowTheStartDirectory) {
  // The limit shortens directories only: at 3, "docs/readme.txt" gives "doc.1A9" but keeps
  // "readmetx.3FC". A ".." is refused wherever it stands, even in "a/..", which would end where it
  // began. "c:foo" loses its drive yet maps to "cfoo", since the base name is cut at slashes and
  // not at the colon.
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
      {"two\nlines", 8, "two\nline.37F", Skip::kLineBreak, "", 0},
      {"a/dos\r", 8, "a.061\\dos\r.153", Skip::kLineBreak, "", 0},
      {"a/../../x", 8, "", Skip::kClimbsOut, "", 0},
      {"a/..", 8, "", Skip::kClimbsOut, "", 0},
      {"a/../", 8, "", Skip::kClimbsOut, "", 0},
      {"C:../x", 8, "", Skip::kClimbsOut, "C:", 0},
      {"..", 8, "", Skip::kClimbsOut, "", 0},
      {"/\\", 8, "", Skip::kNoFile, "", '/'},
      {"\\/", 8, ".\\", Skip::kNone, "", '\\'},
      {".../x", 8, ".08A\\x.078", Skip::kNone, "", 0},
  };
  // Each case with a fresh plan, and all of them through one plan that
  // keeps what it mapped for the member before, twice over (so that each
  // also follows itself).
  MemberPlan reused;
  // Pass 0 checks fresh plans alone. Passes 1 and 2 check the reused plan, which still holds the
  // previous case's values when a case starts.
  for (int pass = 0; pass < 3; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE("plan_member(\"" + c.name + "\"), pass " + std::to_string(pass));
      MemberRecord member;
      member.name = c.name;
      // Only a forward slash marks a directory here, so "a\" is a file and maps to "a.061\a.061".
      // back() needs a name that is not empty.
      member.is_directory = c.name.back() == '/';
      MemberPlan fresh = plan_member(member, c.limit);
      if (pass > 0) plan_member(member, c.limit, reused);
      const MemberPlan& plan = pass > 0 ? reused : fresh;
      EXPECT_EQ(plan.skip, c.skip);
      // A skipped member's mapped path is not compared, so the texts in the kLineBreak rows are
      // not checked here.
      if (c.skip == Skip::kNone) {
        EXPECT_EQ(plan.mapped_path, c.mapped_path);
      }
      EXPECT_EQ(plan.removed_drive, c.removed_drive);
      EXPECT_EQ(plan.removed_separator, c.removed_separator);
      // These fields have no column in the table; the fresh plan is the reference, for skipped
      // members too, so values left over from the case before would show.
      if (pass > 0) {
        EXPECT_EQ(plan.directories, fresh.directories);
        EXPECT_EQ(plan.file, fresh.file);
        EXPECT_EQ(plan.landing, fresh.landing);
        EXPECT_EQ(plan.landing_hash, fresh.landing_hash);
        EXPECT_EQ(plan.directory_hash, fresh.directory_hash);
      }
      if (pass == 2) plan_member(member, c.limit, reused);
    }
  }
}

// Where files land, as DOS tells them apart: no "." components, letters
// in upper case; the directory hash is that of the part before the name.
TEST(PlanMemberTest, LandingIsTheMappedPathAsDosComparesIt) {
  // The sum is taken before the letters go to upper case: "Ab" is 65 + 98 = 0xA3, where "AB" would
  // give 0x83. Each landing in the table must be unique, because every mapped path is tried
  // against all of them and may match only its own.
  struct Case {
    std::string name;
    std::string landing;
    std::string directories;
  } cases[] = {
      {"docs/readme.txt", "DOCS.1A9\\READMETX.3FC", "DOCS.1A9\\"},
      {"./a/./b", "A.061\\B.062", "A.061\\"},
      {"x", "X.078", ""},
      {"Ab/x", "AB.0A3\\X.078", "AB.0A3\\"},
      {"a b/c\nd", "A B.0E3\\C\nD.0D1", "A B.0E3\\"},
      {"dir/", "DIR.13F\\", "DIR.13F\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberRecord member;
    member.name = c.name;
    member.is_directory = c.name.back() == '/';
    const MemberPlan plan = plan_member(member, 8);
    EXPECT_EQ(plan.landing, c.landing);
    EXPECT_EQ(plan.landing_hash, landing_hash(c.landing));
    EXPECT_EQ(plan.directory_hash, landing_hash(c.directories));
    // The landing as the map line's mapped path gives it again.
    for (const Case& other : cases) {
      EXPECT_EQ(mapped_path_lands_at(plan.mapped_path, other.landing), &other == &c)
          << "mapped_path_lands_at(\"" << plan.mapped_path << "\", \"" << other.landing << "\")";
    }
  }
}

TEST(PlanMemberTest, OverlongMappedPathIsSkipped) {
  MemberRecord member;
  // Each "a/" maps to "a.061\", so the whole path has 49 * 6 + 5 = 299 characters.
  for (int i = 0; i < 49; ++i) member.name += "a/";
  member.name += "b";  // 49 directories of 6 characters and a file of 5
  EXPECT_EQ(plan_member(member, 8).skip, Skip::kPathTooLong);
  member.name = member.name.substr(2 * 8);  // 41 directories: 251 characters
  EXPECT_EQ(plan_member(member, 8).skip, Skip::kNone);
  EXPECT_EQ(plan_member(member, 8).mapped_path.size(), 251u);
}

TEST(IsDos83NameTest, Table) {
  // At most eight characters may stand before the full stop and three after it, with no second
  // full stop, space, control character or byte above ASCII. "." and ".." count as valid although
  // they have no such form.
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"readmetx.3FC", true},
      {"docs.1A9", true},
      {"README", true},
      {"A_very_l.1548", false},  // four digits after the full stop
      {"dddddddd.2EE0", false},
      {"toolongname.1A9", false},
      {".08A", false},  // nothing before it
      {"my docs.2AF", false},
      {"caf\xe9.113", false},
      {"tab\t.140", false},
      {"a.b.c", false},
      {".", true},
      {"..", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_dos_83_name(c.name), c.valid) << "is_dos_83_name(\"" << c.name << "\")";
  }
}

}  // namespace
}  // namespace kippa
