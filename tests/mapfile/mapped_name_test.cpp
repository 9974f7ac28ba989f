/*
 * Pins down how a path component becomes a mapped name: a table of known results, then a second
 * implementation compared over single bytes and random strings. The suffix is a sum of the bytes,
 * so names that differ in order alone collide, as "documentab" and "documentba" do at limit 8. The
 * names produced are also fed to the recogniser, which has a table of its own.
 */
#include "mapfile/mapped_name.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mapfile {
namespace {

TEST(MapComponentTest, Table) {
  // "docs" sums to 100 + 111 + 99 + 115 = 425, which is 1A9 in hex. The limit shortens the kept
  // characters but not the sum, so limit 3 gives "doc.1A9".
  struct Case {
    std::string component;
    int limit;
    std::string want;
  } cases[] = {
      {"readme.txt", 8, "readmetx.3FC"},
      {"readme.txt", 3, "rea.3FC"},
      {"docs", 8, "docs.1A9"},
      {"docs", 3, "doc.1A9"},
      {"README", 8, "README.1AE"},
      {"Makefile", 8, "Makefile.31E"},
      {".profile", 8, "profile.31F"},
      {"a.b.c.d", 8, "abcd.214"},
      {"main.c", 8, "mainc.236"},
      {"x", 8, "x.078"},
      {"report+1.txt", 8, "report1t.486"},
      {"report-1.txt", 8, "report-1.488"},
      {"my notes.txt", 8, "my notes.4BD"},
      {"document1.txt", 8, "document.51E"},
      {"document2.txt", 8, "document.51F"},
      {"A_very_long_component_name_with_many_characters.text", 8, "A_very_l.1548"},
      {".", 8, "."},
      {"..", 8, ".."},
      {"...", 8, ".08A"},
      {"[]", 8, ".0B8"},
      {"documentab", 8, "document.422"},
      {"documentba", 8, "document.422"},
      {"\xE9\xE9", 8, "\xE9\xE9.FFD2"},
      {"12:30.log", 8, "1230log.270"},
      {"*+=|[]:;\"'<>,.?", 1, ".397"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_component(c.limit, c.component), c.want)
        << "map_component(" << c.limit << ", \"" << c.component << "\")";
  }
}

// The rule written out again, plainly and apart from the code: the
// characters less the 17 dropped ones, at most `limit` of them, and the
// sum of the signed bytes printed as ".%03X".
std::string oracle(int limit, const std::string& component) {
  // Without this case "." would lose its dot and come out as ".02E".
  if (component == "." || component == "..") return component;
  const std::string dropped = "*+=|\\[]:;\"'<>,./?";
  std::string kept;
  int sum = 0;
  for (char c : component) {
    // Dropped and cut characters still count: "main.c" sums to 566 (236 in hex) with its dot.
    // Bytes above 127 count as negative, so two of 0xE9 give -46, printed as FFD2 after the mask.
    sum += static_cast<signed char>(c);
    if (dropped.find(c) == std::string::npos && static_cast<int>(kept.size()) < limit) kept += c;
  }
  // Sixteen bits print as at most four digits, so the dot, digits and terminator need six bytes.
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03X", static_cast<unsigned>(sum & 0xFFFF));
  return kept + suffix;
}

TEST(MapComponentTest, AgreesWithTheRuleWrittenApart) {
  // The fixed seed repeats the same components on each run, so a failure can be reproduced.
  std::mt19937 random(25);
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(1, 40);
  std::uniform_int_distribution<int> limit(1, 8);
  std::vector<std::string> components;
  // Each single byte but NUL is tried once, which covers every dropped character and every
  // negative value.
  for (int c = 1; c < 256; ++c) components.emplace_back(1, static_cast<char>(c));
  for (int i = 0; i < 2000; ++i) {
    std::string component;
    for (int n = length(random); n > 0; --n) component += static_cast<char>(byte(random));
    components.push_back(component);
  }
  for (const std::string& component : components) {
    const int l = limit(random);
    const std::string mapped = map_component(l, component);
    ASSERT_EQ(mapped, oracle(l, component))
        << "map_component(" << l << ", \"" << component << "\")";
    // With a limit up to 8 the longest result is 8 + 1 + 4 = 13 characters.
    EXPECT_LE(mapped.size(), kLongestMappedName);
    // A reader of the map recognises every mapped name of a component
    // without white space.
    if (component.find_first_of(" \t\r\n\v\f") == std::string::npos) {
      EXPECT_TRUE(reads_as_mapped_name(mapped)) << mapped;
    }
  }
}

TEST(ReadsAsMappedName, Table) {
  // The kept part may be empty, but the sum needs at least three digits, in upper case.
  struct Case {
    const char* component;
    bool valid;
  } cases[] = {
      {"readmetx.3FC", true},   {"x.078", true},    {".08A", true},
      {"A_very_l.1548", true},  {".", true},        {"..", true},
      {"abcdefghi.123", false}, {"a.12", false},    {"a.1ab", false},
      {"a+b.123", false},       {"a.b.123", false}, {"readme", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_as_mapped_name(c.component), c.valid)
        << "reads_as_mapped_name(\"" << c.component << "\")";
  }
}

}  // namespace
}  // namespace mapfile
