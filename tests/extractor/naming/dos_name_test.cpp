/*
 * Runs map_component over a table of path components and length limits and compares each result
 * with the exact name expected.
 */
#include "extractor/naming/dos_name.h"

#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(MapComponentTest, Table) {
  // The suffix is the sum of the component's bytes in hex, dropped characters included: "readme"
  // adds up to 0x26E, and ".txt" brings it to 0x3FC at either limit. Bytes count as signed, so two
  // 0xE9 give -46, shown as FFD2. Equal sums collide, as "documentab" and "documentba" do.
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

}  // namespace
}  // namespace kippa
