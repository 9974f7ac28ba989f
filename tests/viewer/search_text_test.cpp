/*
 * Runs a table of search texts against archive paths through SearchText::found_in. The rows fix
 * that a lower-case ASCII letter matches either case, while an upper-case letter or a character
 * beyond ASCII matches only itself.
 */
#include "viewer/search_text.h"

#include <gtest/gtest.h>

namespace viewer_test {
namespace {

TEST(SearchText, LowerCaseFindsAnyCaseAndUpperCaseOnlyItself) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
  } cases[] = {
      {"throttle", "lodash/throttle.js", true},
      {"throttle", "lodash/THROTTLE.JS", true},
      {"throttle", "lodash/Throttle.js", true},
      {"THROTTLE", "lodash/throttle.js", false},
      {"Throttle", "lodash/throttle.js", false},
      {"Throttle", "lodash/Throttle.js", true},
      {"make-1.2_x", "MAKE-1.2_X", true},
      {"café", "docs/Café.txt", true},
      {"café", "docs/CAFÉ.txt", false},  // beyond ASCII only as it stands
      {"", "anything", true},
      {"b", "", false},
      {"tail", "ta", false},
      // Where the first character stands in either case before the match.
      {"ab", "aAxAB", true},
      {"ab", "AaB", true},
      {"-of", "x-o-OF", true},
      {"tree.c", "TREE.c.TREE.C", true},
      {"ee.", "TREE", false},
      {"zz", "z", false},
  };
  for (const Case& c : cases) {
    // The trace names the text and the path of a failed row; EXPECT_EQ does not stop the loop, so
    // the later rows still run.
    SCOPED_TRACE(std::string(c.text) + " in " + c.name);
    EXPECT_EQ(viewer::SearchText(c.text).found_in(c.name), c.found);
  }
}

}  // namespace
}  // namespace viewer_test
