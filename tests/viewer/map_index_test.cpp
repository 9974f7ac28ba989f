/*
 * Tests how viewer::MapIndex finds the file entries of a map text and reads them back by number. A
 * test builds an Indexed from a string, which runs build() over an in-memory input at once, and
 * then calls read(), which goes back to that same input; the text can therefore be swapped between
 * the two steps. Expected offsets are counted in bytes of the map, line ends included.
 * ends_with_separator() is checked on its own at the end.
 */
#include "viewer/map_index.h"

#include <gtest/gtest.h>

#include "tests/viewer/fakes.h"

namespace viewer_test {
namespace {

struct Entry {
  std::string name;
  std::string path;
  // Just past the line of the record before, not at the name: with "\r\n\r\n  a.txt a.123\r\nb
  // c\r\n" the first entry is at 0, its blank lines included, and the second at 19.
  std::uint64_t offset;
};

// An index over a map in memory.
struct Indexed {
  // The input keeps the address of `seeks`, and the index goes on reading from the input after
  // build(). Both must outlive the index, so keep this member order, and do not copy an Indexed:
  // the copy's input would count into the first one's `seeks`.
  explicit Indexed(const std::string& map) : input(map, &seeks) { built = index.build(input); }
  int seeks = 0;
  StringTextInput input;
  viewer::MapIndex index;
  viewer::MapIndex::Built built;
};

TEST(BuildIndex, FindsEachFileEntryWhereItsReadingBegins) {
  // Longer than the 256 and 80 bytes that a record keeps. Only the kept text is cut: the next
  // offset still counts the whole line, 300 + 4 = 304 for the name and 2 + 100 + 2 = 104 for the
  // path.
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
      {"a blank inside a name stays in its record",
       "my notes.txt my notes.4BD\r\nb c\r\n",
       {{"my notes.txt", "my notes.4BD", 0}, {"b", "c", 27}}},
      {"a mapped path that starts with a blank, on the first line and after it",
       "\r\n lead.txt  leadtxt.344\r\n lead.txt  leadtxt.344\r\n",
       {{"lead.txt", " leadtxt.344", 0}, {"lead.txt", " leadtxt.344", 26}}},
      {"a Ctrl-Z inside a line is a byte of it",
       "a\x1a"
       "b a\x1a"
       "b.0A9\r\nc\x1a d.064\x1a\r\ne f\r\n",
       {{"a\x1a"
         "b",
         "a\x1a"
         "b.0A9",
         0},
        {"c\x1a", "d.064\x1a", 13},
        {"e", "f", 24}}},
      {"Ctrl-Z ends the file",
       "a x\r\n\x1a"
       "b y\r\n",
       {{"a", "x", 0}}},
      {"tab, CR, vertical tab and form feed are white space",
       "a\tx\v\f\nb\ry",
       {{"a", "x", 0}, {"b", "y", 6}}},
      {"a NUL ends the kept part of a word",
       std::string("a\0b x\r\nc d", 10),
       {{"a", "x", 0}, {"c", "d", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Indexed map(c.map);
    // Stops the test on a wrong count, before the loop asks for entries that are not there.
    ASSERT_EQ(map.index.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(map.index.offset(i), c.want[i].offset);
      // Filled beforehand so that an expected empty path, as for "last", passes only if read()
      // really clears the field.
      viewer::Record record{"stale", "stale"};
      EXPECT_TRUE(map.index.read(i, record));
      EXPECT_EQ(record.name, c.want[i].name);
      EXPECT_EQ(record.path, c.want[i].path);
    }
    EXPECT_FALSE(map.index.changed());
  }
}

// A line of up to kLineLimit bytes, its line end not counted, is split into
// its two paths; one byte more and it is listed without a mapped path.
TEST(BuildIndex, SplitsLinesUpToTheLineLimit) {
  // Gives a line of exactly `size` bytes, 3 + n's + 6, so `size` must be at least 9. The mapped
  // path stands at the very end, where a line cut short loses it.
  const auto line_of = [](std::size_t size) {
    const std::string start = "my ";
    const std::string end = " x.078";
    return start + std::string(size - start.size() - end.size(), 'n') + end;
  };
  // One name serves both sizes, which differ only in their count of n's, as long as kLineLimit is
  // at least 262.
  const std::string name = line_of(viewer::kLineLimit).substr(0, 256);
  struct Case {
    std::size_t size;
    const char* line_end;
    const char* path;
  } cases[] = {
      {viewer::kLineLimit, "\r\n", "x.078"}, {viewer::kLineLimit, "\n", "x.078"},
      {viewer::kLineLimit, "", "x.078"},     {viewer::kLineLimit + 1, "\r\n", ""},
      {viewer::kLineLimit + 1, "\n", ""},    {viewer::kLineLimit + 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes and " + std::to_string(strlen(c.line_end)) +
                 " of line end");
    // The short line in front makes the long one entry 1, starting at offset 5, so its length has
    // to be counted from its own start.
    Indexed map("b c\r\n" + line_of(c.size) + c.line_end);
    ASSERT_EQ(map.index.size(), 2U);
    viewer::Record record;
    EXPECT_TRUE(map.index.read(1, record));
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.path, c.path);
  }
}

TEST(BuildIndex, FindsNoFileEntryInMapsWithoutOne) {
  struct Case {
    const char* fault;
    std::string map;
  } cases[] = {
      {"empty map", ""},
      {"white space only", " \r\n\t\r\n"},
      {"directory lines only", "a/ a.061\\\r\nb\\ b.062\\\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Indexed map(c.map);
    EXPECT_EQ(map.built, viewer::MapIndex::Built::kNoFileEntry);
    EXPECT_EQ(map.index.size(), 0U);
  }
}

TEST(BuildIndex, TakesAsManyEntriesAsMemoryAllows) {
  // Two counts on either side of 2 to the 14th, and one above 65535, which a 16-bit count could
  // not hold.
  for (int count : {16383, 16384, 70000}) {
    SCOPED_TRACE(count);
    Indexed map(numbered_map(count));
    ASSERT_EQ(map.index.size(), static_cast<std::size_t>(count));
    viewer::Record record;
    // Entries count from 0 and the file names from 1, so the last entry names file `count`.
    EXPECT_TRUE(map.index.read(static_cast<std::size_t>(count - 1), record));
    EXPECT_EQ(record.name, "dir/file" + std::to_string(count) + ".txt");
    EXPECT_EQ(record.path, "dir.1A9\\file" + std::to_string(count) + ".123");
  }
}

TEST(ReadEntry, PastTheLastEntryChangesNothing) {
  Indexed map("a x\r\nb y\r\n");
  viewer::Record record;
  EXPECT_TRUE(map.index.read(0, record));
  // Taken after the good read, so that the comparison below covers the refused one alone: a number
  // out of range is turned down without touching the input or the record.
  int seeks = map.seeks;
  EXPECT_FALSE(map.index.read(2, record));
  EXPECT_EQ(record.name, "a");
  EXPECT_EQ(record.path, "x");
  EXPECT_EQ(map.seeks, seeks);
  EXPECT_FALSE(map.index.changed());
}

// The map changed under the viewer after its index was built: an entry
// whose line is gone, is no longer the line of a file entry or is another
// line now, reads as blank, never as another record, and the index says
// that the map changed.
TEST(ReadEntry, AnEntryThatNoLongerStandsAtItsOffsetIsBlank) {
  // Each line is 8 bytes long, so the entries are at 0, 8 and 16. Changes that keep this length
  // leave a whole line at the old offset, and the offset alone cannot show that it is another one.
  // With two line feeds in front, entry 0 still finds its line by passing over them, but offset 8
  // now falls on the last digit of "a.061". With the middle line blank, reading on from 8 would
  // reach the line of c, which must not be given as entry 1.
  const std::string map = "a a.061\nb b.062\nc c.063\n";
  struct Case {
    const char* change;
    std::string map_now;
    std::vector<Entry> want;  // offsets unused
  } cases[] = {
      {"emptied", "", {{"", "", 0}, {"", "", 0}, {"", "", 0}}},
      {"cut after the first line", "a a.061\n", {{"a", "a.061", 0}, {"", "", 0}, {"", "", 0}}},
      {"one byte more in front", "xa a.061\nb b.062\nc c.063\n", {{}, {}, {}}},
      {"two lines of one length swapped",
       "b b.062\na a.061\nc c.063\n",
       {{}, {}, {"c", "c.063", 0}}},
      {"a line's mapped path changed",
       "a a.061\nb b.06F\nc c.063\n",
       {{"a", "a.061", 0}, {}, {"c", "c.063", 0}}},
      {"written again as it was", map, {{"a", "a.061", 0}, {"b", "b.062", 0}, {"c", "c.063", 0}}},
      {"blank lines put in front of the first", "\n\na a.061\n", {{"a", "a.061", 0}, {}, {}}},
      {"a line now a directory line",
       "a a.061\nb/ b.06\nc c.063\n",
       {{"a", "a.061", 0}, {"", "", 0}, {"c", "c.063", 0}}},
      {"a line now blank",
       "a a.061\n       \nc c.063\n",
       {{"a", "a.061", 0}, {"", "", 0}, {"c", "c.063", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Indexed indexed(map);
    // Replaces the text but not the index, which keeps what it learned from the old one.
    indexed.input.data() = c.map_now;
    bool any_gone = false;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      viewer::Record record{"stale", "stale"};
      bool read = indexed.index.read(i, record);
      // An empty name in `want` marks an entry that is gone: read() must return false and still
      // overwrite "stale" with blanks, unlike a number past the end.
      EXPECT_EQ(read, !c.want[i].name.empty());
      EXPECT_EQ(record.name, c.want[i].name);
      EXPECT_EQ(record.path, c.want[i].path);
      any_gone = any_gone || !read;
    }
    // One lost entry is enough, and later good reads do not take it back: with only the line of b
    // changed, c still reads well and changed() stays true.
    EXPECT_EQ(indexed.index.changed(), any_gone);
  }
}

TEST(EndsWithSeparator, TakesSlashAndBackslash) {
  EXPECT_TRUE(viewer::ends_with_separator("docs/"));
  EXPECT_TRUE(viewer::ends_with_separator("docs\\"));
  EXPECT_FALSE(viewer::ends_with_separator("docs"));
  // An empty text has no last character to look at.
  EXPECT_FALSE(viewer::ends_with_separator(""));
}

}  // namespace
}  // namespace viewer_test
