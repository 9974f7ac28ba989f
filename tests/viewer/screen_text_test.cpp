#include "viewer/screen_text.h"

#include <gtest/gtest.h>

#include "platform/text_cells.h"
#include "tests/viewer/fakes.h"

namespace viewer_test {
namespace {

TEST(ShortenToWidth, KeepsTheStartAndTheEndOfAPath) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* want;
  } cases[] = {
      {"docs/readme.txt", 15, "docs/readme.txt"},
      // The end begins at a separator, the start ends after one.
      {"googletest-1.14.0/googletest/test/googletest-throw-on-failure-test_.cc", 60,
       "googletest-1.14.0/.../googletest-throw-on-failure-test_.cc"},
      {"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p", 20, "a/b/.../k/l/m/n/o/p"},
      // No separator near a cut: the cells are used to the last.
      {"googletest-1.14.0/googletest/test/googletest-throw-on-failure_test.cc", 40,
       "googletest-1...-throw-on-failure_test.cc"},
      {"abcdefghijklmnopqrstuvwxyz", 10, "ab...vwxyz"},
      {"abcdef", 4, "abc>"},
  };
  FakeConsole console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got = viewer::shorten_to_width(c.text, c.width, console);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), c.width);
  }
}

TEST(TextWidth, CountsTheCellsOfUtf8AndEscapedBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t utf8_width;  // in a UTF-8 locale; elsewhere one cell a byte
  } cases[] = {
      {"ASCII", "readme.txt", 10},
      {"two-byte characters", "caf\xc3\xa9", 4},
      {"wide characters", "\xe6\x97\xa5\xe6\x9c\xac.txt", 8},
      {"a joining accent", "e\xcc\x81t\xc3\xa9", 3},
      {"an accent with nothing to join", "\xcc\x81", 2},
      {"a C1 control character", "a\xc2\x85", 3},
      {"invalid and cut sequences", "\xff\xc3 \xe6\x97", 5},
      {"an overlong form and a surrogate", "\xc0\xaf\xed\xa0\x80", 5},
  };
  FakeConsole plain;
  FakeConsole utf8;
  utf8.utf8 = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::text_width(c.text, utf8), c.utf8_width);
    EXPECT_EQ(platform::text_width(c.text, plain), c.text.size());
  }
}

TEST(ShortenToWidth, CutsUtf8BetweenCharacters) {
  FakeConsole console;
  console.utf8 = true;
  // Ten wide characters, twenty cells, into eleven: the end gets six of
  // the eight cells besides the marker, the start what is left.
  std::string wide;
  for (int i = 0; i < 10; ++i) wide += "\xe6\x97\xa5";
  std::string got = viewer::shorten_to_width(wide, 11, console);
  EXPECT_EQ(got, "\xe6\x97\xa5...\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5");
  EXPECT_EQ(platform::text_width(got, console), 11u);
  EXPECT_EQ(viewer::pad_to_width("\xe6\x97\xa5", 4, console), "\xe6\x97\xa5  ");
  EXPECT_EQ(viewer::cut_to_width("caf\xc3\xa9s", 4, console), "caf>");
}

}  // namespace
}  // namespace viewer_test
