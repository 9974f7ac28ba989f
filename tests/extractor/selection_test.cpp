// Member selection: the wildcard matching of the patterns of `p`, as GNU
// tar's --wildcards matches the names on its command line, and which
// patterns found nothing.
#include "extractor/selection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"src/main.c", "src/main.c", true},
      {"src/main.c", "src/main.cc", false},
      {"src/main.c", "xsrc/main.c", false},
      {"src/*", "src/main.c", true},
      {"src/*", "src/a/b/c.h", true},  // "*" matches "/" too
      {"*.c", "src/a/main.c", true},
      {"*.c", "src/a/main.h", false},
      {"s?c/*.c", "src/main.c", true},
      {"s?c", "s/c", true},      // so does "?"
      {"src", "src/a/b", true},  // a directory takes in what is under it
      {"src", "srcx/a", false},
      {"sr", "src/a", false},
      {"src/a", "src/a/", true},
      {"*/", "a/", true},
      {"[abc]*", "b.txt", true},
      {"[abc]*", "d.txt", false},
      {"[!abc]*", "d.txt", true},
      {"[^abc]*", "a.txt", false},
      {"[a-c].txt", "b.txt", true},
      {"[a-c].txt", "d.txt", false},
      {"[]x]", "]", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:upper:]]*", "lower", false},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"[ab", "[ab", true},  // an unclosed class is plain bytes
      {"*a*b*c", "xxaxxbxxcxx", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"", "a", false},
      {"*", "", true},
      {"\xe9*", "\xe9t\xe9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match)
        << "wildcard_match(\"" << c.pattern << "\", \"" << c.name << "\")";
  }
}

TEST(SelectionTest, TakesAndTellsWhatWasNotFound) {
  Selection all;
  EXPECT_TRUE(all.takes_all());
  EXPECT_TRUE(all.takes("anything"));

  Selection some(std::vector<std::string>{"docs/", "*.c", "docs/*", "missing"});
  EXPECT_FALSE(some.takes_all());
  EXPECT_TRUE(some.takes("docs/"));        // trailing slashes of both are not matched
  EXPECT_TRUE(some.takes("docs/readme"));  // the first pattern that matches counts
  EXPECT_TRUE(some.takes("src/main.c"));
  EXPECT_FALSE(some.takes("src/main.h"));
  EXPECT_EQ(some.not_found(), (std::vector<std::string>{"docs/*", "missing"}));
}

}  // namespace
}  // namespace kippa
