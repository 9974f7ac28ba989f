#include "viewer/map_index.h"

#include <gtest/gtest.h>

#include "tests/viewer/fakes.h"

namespace viewer_test {
namespace {

struct Entry {
  std::string name;
  std::string path;
  std::uint32_t offset;
};

void load(FakePlatform& host, const std::string& map) {
  host.viewer.map_input = std::make_unique<StringTextInput>(map, &host.text_files.seeks);
}

TEST(BuildIndex, FindsEachFileEntryWhereItsReadingBegins) {
  const std::string long_name(300, 'n');
  const std::string long_path(100, 'm');
  struct Case {
    const char* fault;
    std::string map;
    std::vector<Entry> want;
  } cases[] = {
      {"directory line first",
       "docs/ docs.1A9\\\r\ndocs/readme.txt docs.1A9\\readmetx.3FC\r\n",
       {{"docs/readme.txt", "docs.1A9\\readmetx.3FC", 17}}},
      {"blank lines before the first record",
       "\r\n\r\n  a.txt a.123\r\nb c\r\n",
       {{"a.txt", "a.123", 0}, {"b", "c", 19}}},
      {"last line without a line end", "a x\r\nb y", {{"a", "x", 0}, {"b", "y", 5}}},
      {"archive path ending in a backslash", "a\\ b\r\nc d\r\n", {{"c", "d", 6}}},
      {"archive path of 300 characters",
       long_name + " p\r\nq r\r\n",
       {{long_name.substr(0, 256), "p", 0}, {"q", "r", 304}}},
      {"mapped path of 100 characters",
       "a " + long_path + "\r\nb c",
       {{"a", long_path.substr(0, 80), 0}, {"b", "c", 104}}},
      {"second word missing at the end", "a x\r\nlast\r\n", {{"a", "x", 0}, {"last", "", 5}}},
      {"a blank inside a name makes two records",
       "my notes.txt my notes.4BD\r\n",
       {{"my", "notes.txt", 0}, {"my", "notes.4BD", 13}}},
      {"Ctrl-Z ends the file",
       "a x\r\n\x1a"
       "b y\r\n",
       {{"a", "x", 0}}},
      {"tab, CR, vertical tab and form feed are white space",
       "a\tx\v\fb\ry",
       {{"a", "x", 0}, {"b", "y", 5}}},
      {"a NUL ends the kept part of a word",
       std::string("a\0b x\r\nc d", 10),
       {{"a", "x", 0}, {"c", "d", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FakePlatform host;
    load(host, c.map);
    viewer::build_index(host.viewer);
    ASSERT_EQ(host.viewer.entry_count, c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(host.viewer.entry_offsets[i], c.want[i].offset);
      host.viewer.entry_path = "stale";
      viewer::read_entry(host.viewer, static_cast<std::uint16_t>(i));
      EXPECT_EQ(host.viewer.entry_name, c.want[i].name);
      EXPECT_EQ(host.viewer.entry_path, c.want[i].path);
    }
  }
}

TEST(BuildIndex, EndsWithStatus3WithoutAFileEntryOrWithTooMany) {
  struct Case {
    const char* fault;
    std::string map;
  } cases[] = {
      {"empty map", ""},
      {"white space only", " \r\n\t\r\n"},
      {"directory lines only", "a/ a.061\\\r\nb\\ b.062\\\r\n"},
      {"16384 file entries", numbered_map(16384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FakePlatform host;
    load(host, c.map);
    try {
      viewer::build_index(host.viewer);
      ADD_FAILURE() << "build_index returned";
    } catch (const Exited& exited) {
      EXPECT_EQ(exited.status, 3);
    }
    EXPECT_EQ(host.err.text, "Too many file entries.\n");
    EXPECT_EQ(host.console.give_backs, 1) << "the terminal is given back before the message";
  }
}

TEST(BuildIndex, TakesTheMostEntriesThereMayBe) {
  FakePlatform host;
  load(host, numbered_map(16383));
  viewer::build_index(host.viewer);
  ASSERT_EQ(host.viewer.entry_count, 16383);
  viewer::read_entry(host.viewer, 16382);
  EXPECT_EQ(host.viewer.entry_name, "dir/file16383.txt");
  EXPECT_EQ(host.viewer.entry_path, "dir.1A9\\file16383.123");
}

TEST(ReadEntry, PastTheLastEntryChangesNothing) {
  FakePlatform host;
  load(host, "a x\r\nb y\r\n");
  viewer::build_index(host.viewer);
  viewer::read_entry(host.viewer, 0);
  int seeks = host.text_files.seeks;
  viewer::read_entry(host.viewer, 2);
  EXPECT_EQ(host.viewer.entry_name, "a");
  EXPECT_EQ(host.viewer.entry_path, "x");
  EXPECT_EQ(host.text_files.seeks, seeks);
}

TEST(EndsWithSeparator, TakesSlashAndBackslash) {
  EXPECT_TRUE(viewer::ends_with_separator("docs/"));
  EXPECT_TRUE(viewer::ends_with_separator("docs\\"));
  EXPECT_FALSE(viewer::ends_with_separator("docs"));
  EXPECT_FALSE(viewer::ends_with_separator(""));
}

}  // namespace
}  // namespace viewer_test
