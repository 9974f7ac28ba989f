/*
 * Covers a map line from forming to splitting. form_line joins name and path in memory with a bare
 * line feed, file_form turns that into the bytes on disk, and text_of_file_form goes back.
 * Splitting has two ways: by a known name length, or by finding the border in the text alone.
 */
#include "mapfile/map_line.h"

#include <string>

#include <gtest/gtest.h>

namespace mapfile {
namespace {

TEST(ReadsAsMappedPath, CountsComponents) {
  // The drive, a leading backslash and a trailing one add no component, while "." and ".." count
  // as one each: "c:\a.061\b.062" gives 2.
  struct Case {
    const char* text;
    bool valid;
    std::size_t components;
  } cases[] = {
      {"docs.1A9\\readmetx.3FC", true, 2},
      {".\\x.078", true, 2},
      {"..\\x.078", true, 2},
      {"\\etc.13C\\x.078", true, 2},
      {"c:\\a.061\\b.062", true, 2},
      {"usr.15A\\local.20B\\", true, 2},
      {".0B1", true, 1},
      {"abcdefghi.123", false, 0},
      {"a.12", false, 0},
      {"a.b.123", false, 0},
      {"a/b.123", false, 0},
      {"a.123\\\\b.123", false, 0},
      // A drive part holds no separator and no white space.
      {"x y:a.061", false, 0},
      {"a\\b:c.063", false, 0},
      {"0aa/C 02a: C 02a.160", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t components = 0;
    EXPECT_EQ(mapfile::reads_as_mapped_path(c.text, components), c.valid);
    // The count is compared for accepted text alone; a refused text may leave anything in it.
    if (c.valid) {
      EXPECT_EQ(components, c.components);
    }
  }
}

TEST(MapLine, FormsAndKeepsItsLineEnds) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;  // the line's bytes in the file
  } cases[] = {
      {"docs/readme.txt", "docs.1A9\\readmetx.3FC", "docs/readme.txt docs.1A9\\readmetx.3FC\r\n"},
      {"docs/", "docs.1A9\\", "docs/ docs.1A9\\\r\n"},
      // A line feed in a name is a line end in the file too.
      {"a\nb", "ab.0C3", "a\r\nb ab.0C3\r\n"},
      {"", "", " \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old text in the string shows that form_line replaces the line and does not append to it.
    std::string line = "left over";
    form_line(line, c.name, c.path);
    EXPECT_EQ(line, std::string(c.name) + " " + c.path + "\n");
    EXPECT_EQ(file_form(line), c.file);
    // The size must equal the length of the converted text, with one byte more for each line feed:
    // "a\nb ab.0C3\n" is 11 bytes in memory and 13 in the file.
    EXPECT_EQ(file_bytes(line), std::string(c.file).size());
    EXPECT_EQ(text_of_file_form(c.file), line);
  }
  // A carriage return alone is no line end.
  EXPECT_EQ(text_of_file_form("a\rb\r"), "a\rb\r");
  EXPECT_EQ(file_form("a\rb"), "a\rb");
}

TEST(SplitFormedLine, TakesTheNameByItsLength) {
  // Blanks cannot mark the border, since "my notes.txt my notes.4BD" has three. A length beyond
  // the line's end must give an empty name, not a read past it.
  struct Case {
    const char* line;
    std::size_t name_length;
    const char* name;
    const char* path;
  } cases[] = {
      {"my notes.txt my notes.4BD\n", 12, "my notes.txt", "my notes.4BD"},
      {"a b.0E3", 1, "a", "b.0E3"},
      {"docs/ docs.1A9\\\n", 5, "docs/", "docs.1A9\\"},
      {"x", 1, "x", ""},
      {"", 3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SplitLine split = split_formed_line(c.line, c.name_length);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.path, c.path);
  }
}

TEST(SplitLine, GivesViewsOfTheLine) {
  const std::string line = "  my dir/a b my dir.245\\a b.0E3 \r";
  SplitLine split;
  ASSERT_TRUE(split_line(line, true, split));
  EXPECT_EQ(split.name, "my dir/a b");
  EXPECT_EQ(split.path, "my dir.245\\a b.0E3");
  // Both parts must point into the line itself, so they hold for as long as it does.
  EXPECT_GE(split.name.data(), line.data());
  EXPECT_LE(split.path.data() + split.path.size(), line.data() + line.size());

  // A line of white space alone is refused and leaves the earlier result in place.
  split = {"kept", "kept"};
  EXPECT_FALSE(split_line(" \t\v\f", true, split));
  EXPECT_EQ(split.name, "kept");
}

}  // namespace
}  // namespace mapfile
