#include "viewer/map_record.h"

#include <gtest/gtest.h>

namespace viewer_test {
namespace {

TEST(ParseLine, PairsLinesWithBlanksInTheirNames) {
  struct Case {
    const char* line;
    const char* name;
    const char* path;
  } cases[] = {
      {"docs/readme.txt docs.1A9\\readmetx.3FC", "docs/readme.txt", "docs.1A9\\readmetx.3FC"},
      {"sample/docs/my notes.txt sample.282\\docs.1A9\\my notes.4BD", "sample/docs/my notes.txt",
       "sample.282\\docs.1A9\\my notes.4BD"},
      // The blank falls past the kept characters: the mapped path has none.
      {"abcdefgh ij abcdefgh.417", "abcdefgh ij", "abcdefgh.417"},
      {"src/conformance_Nlohmann (C++11).md src.148\\conforma.A90",
       "src/conformance_Nlohmann (C++11).md", "src.148\\conforma.A90"},
      {"my dir/a b my dir.245\\a b.0E3", "my dir/a b", "my dir.245\\a b.0E3"},
      {"my dir/ my dir.245\\", "my dir/", "my dir.245\\"},
      {"c:/my docs/a b c:\\my docs.2AF\\a b.0E3", "c:/my docs/a b", "c:\\my docs.2AF\\a b.0E3"},
      {"/x y \\x y.111", "/x y", "\\x y.111"},
      {"./x y .\\x y.111", "./x y", ".\\x y.111"},
      // Three blanks could split "x y x y.111"; the checksum tells which.
      {"x y x y.111", "x y", "x y.111"},
      // White space at the ends of the line is no part of it.
      {"  a b c.0E3 \t\r", "a b", "c.0E3"},
      // A name that starts or ends with a blank: the white space between
      // the two words is not all a separator.
      {" lead.txt  leadtxt.344", "lead.txt", " leadtxt.344"},
      {"trail.txt  trailtxt.3CA", "trail.txt ", "trailtxt.3CA"},
      {"a  b.txt a  btxt.28B", "a  b.txt", "a  btxt.28B"},
      {"x\t\ty.0E3", "x", "y.0E3"},
      // A colon inside a name: the directories start after it, the base
      // name and its checksum take in the whole last component.
      {"r1 .ba.a/b2:22 b222.132", "r1 .ba.a/b2:22", "b222.132"},
      {"r44 0aa/C 02a: C 02a.160", "r44 0aa/C 02a:", "C 02a.160"},
      {"r134 C/1abCC b0: 1abCC b0.266", "r134 C/1abCC b0:", "1abCC b0.266"},
      {"r148 0 /a:abx FF: aabx FF.2BC", "r148 0 /a:abx FF:", "aabx FF.2BC"},
      // A variant of the kept characters fits as they do; a name kept as
      // it stands (k) fits best, and is taken for nothing else.
      {"x y x y~1.111", "x y", "x y~1.111"},
      {"x y x y~12.111", "x y", "x y~12.111"},
      {"a b/main.c a b.0E3\\main.c", "a b/main.c", "a b.0E3\\main.c"},
      {"my game/GAME.EXE my game.2A0\\GAME.EXE", "my game/GAME.EXE", "my game.2A0\\GAME.EXE"},
      {"x y/README x y~1.111\\README", "x y/README", "x y~1.111\\README"},
      {"x y/readme x y.111\\readme~1", "x y/readme", "x y.111\\readme~1"},
      {"x y/main.c x y.111\\main~12.c", "x y/main.c", "x y.111\\main~12.c"},
      {"one two three", "one two three", ""},
      // No blank gives a mapped path: the components differ in number, the
      // digits are not upper-case hexadecimal, a part is no mapped name.
      {"a b/c d.123", "a b/c d.123", ""},
      {"a b c.1ab", "a b c.1ab", ""},
      {"a b c\\d.123\\", "a b c\\d.123\\", ""},
      {"lone", "lone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    viewer::Record record;
    ASSERT_TRUE(viewer::parse_line(c.line, true, record));
    EXPECT_EQ(record.name, c.name);
    EXPECT_EQ(record.path, c.path);
  }
}

TEST(ParseLine, KeepsEachFieldToItsLimit) {
  viewer::Record record;
  const std::string name = std::string(300, 'n') + "/a b";
  const std::string path = "nnnnnnnn.80E8\\a b.0E3";
  ASSERT_TRUE(viewer::parse_line(name + " " + path + std::string(90, 'F'), true, record));
  EXPECT_EQ(record.name, name.substr(0, 256));
  EXPECT_EQ(record.path, (path + std::string(90, 'F')).substr(0, 80));

  // A line longer than the limit is never paired: only its start is read.
  ASSERT_TRUE(viewer::parse_line("a b c.0E3", false, record));
  EXPECT_EQ(record.name, "a b c.0E3");
  EXPECT_EQ(record.path, "");

  // The mapped path is looked for at the end of a line of any length.
  const std::string long_name = "my " + std::string(600, 'n');
  ASSERT_TRUE(viewer::parse_line(long_name + " x.078", true, record));
  EXPECT_EQ(record.name, long_name.substr(0, 256));
  EXPECT_EQ(record.path, "x.078");

  record = {"kept", "kept"};
  EXPECT_FALSE(viewer::parse_line(" \t\r", true, record));
  EXPECT_EQ(record.name, "kept");
}

}  // namespace
}  // namespace viewer_test
