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

// A few classes of the characters past ASCII, as a UTF-8 locale has them.
class FewClasses final : public platform::CharacterClasses {
 public:
  bool in_class(std::string_view name, char32_t c) const override {
    const bool upper = c == U'Ü' || c == U'Ç';
    const bool lower = c == U'ü' || c == U'ç';
    if (name == "upper") return upper;
    if (name == "lower") return lower;
    if (name == "alpha") return upper || lower || c == U'日';
    return false;
  }
};

// The same pattern and name with names as bytes and as UTF-8 characters.
TEST(WildcardMatchTest, CharactersWhereNamesAreUtf8) {
  struct Case {
    const char* pattern;
    const char* name;
    bool bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"[ü]ni", "üni", false, true},
      {"?ni/*", "üni/ç.txt", false, true},
      {"[!a]ni", "üni", false, true},
      {"[!ü]ni", "üni", false, false},
      {"[[:alpha:]]ni", "üni", false, true},
      {"[[:upper:]]x", "Üx", false, true},
      {"[[:lower:]]x", "Üx", false, false},
      {"[[:digit:]]x", "Üx", false, false},
      {"[a-ü]ni", "üni", false, true},  // a range of code points
      {"[a-z]ni", "üni", false, false},
      {"[ä-ü]", "ö", false, true},
      {"??ni", "üni", true, false},  // "?" takes the whole character
      {"?", "日", false, true},
      {"???", "日", true, false},
      {"*[[:alpha:]]", "x日", false, true},
      {"*\xbcni", "üni", true, false},  // a star never stops inside a character
      {"*i", "üüi", true, true},
      {"ü*", "üx", true, true},
      {"\\ü", "ü", true, true},
      // A byte of no valid sequence is one character, equal to itself alone.
      {"?ni", "\xffni", true, true},
      {"??", "\xff\xc3", true, true},
      {"\xc3?", "\xc3x", true, true},
      {"[\xff]x", "\xffx", true, true},
      {"[[:alpha:]]", "\xff", false, false},
      {"?", "\xc3\xbc\xbc", false, false},
      {"??", "\xc3\xbc\xbc", false, true},
      {"\xc3", "\xc3\xbc", false, false},
  };
  const FewClasses classes;
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.bytes)
        << "wildcard_match(\"" << c.pattern << "\", \"" << c.name << "\") on bytes";
    EXPECT_EQ(wildcard_match(c.pattern, c.name, &classes), c.utf8)
        << "wildcard_match(\"" << c.pattern << "\", \"" << c.name << "\") on UTF-8";
  }
  Selection utf8(std::vector<std::string>{"[ü]ni/"}, &classes);
  EXPECT_TRUE(utf8.takes("üni/ç.txt"));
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
