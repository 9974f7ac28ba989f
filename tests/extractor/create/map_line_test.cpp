/*
 * Runs split_map_line and dos_read_form over tables of inputs. The first must divide a line into
 * an archive path and a mapped path that may be missing; the second must turn a name into its
 * upper-case form of eight and three characters. A failed check prints its input.
 */
#include "extractor/create/map_line.h"

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A blank may belong to either name: of the three in "my notes.txt my notes.4BD" the second
// separates, since there the two sides match.
TEST(MapLine, SplitsAtTheBlankThatPairsTheTwoPaths) {
  const struct {
    const char* line;
    const char* archive_path;
    const char* mapped_path;  // nullptr: none
  } cases[] = {
      {"docs/readme.txt docs.1A9\\readmetx.3FC", "docs/readme.txt", "docs.1A9\\readmetx.3FC"},
      {"sample/docs/my notes.txt sample.282\\docs.1A9\\my notes.4BD", "sample/docs/my notes.txt",
       "sample.282\\docs.1A9\\my notes.4BD"},
      {"my notes.txt my notes.4BD", "my notes.txt", "my notes.4BD"},
      {"abcdefgh ij abcdefgh.417", "abcdefgh ij", "abcdefgh.417"},
      {"docs/ docs.1A9\\", "docs/", "docs.1A9\\"},
      {"./x .\\x.078", "./x", ".\\x.078"},
      {"a b", "a", "b"},  // nothing pairs up: the first blank
      {"lonely", "lonely", nullptr},
      {"trailing ", "trailing", nullptr},
  };
  for (const auto& c : cases) {
    const MapLine got = split_map_line(c.line);
    EXPECT_EQ(got.archive_path, c.archive_path) << c.line;
    if (c.mapped_path == nullptr) {
      EXPECT_FALSE(got.mapped_path) << c.line;
    } else {
      EXPECT_EQ(got.mapped_path.value_or("(none)"), c.mapped_path) << c.line;
    }
  }
}

// "A_very_l.1548" loses the 8 of its extension, while the byte \xe9 stays as it is.
TEST(MapLine, DosReadsNamesInUpperCaseCutToEightAndThree) {
  const struct {
    const char* name;
    const char* form;
  } cases[] = {
      {"readmetx.3FC", "READMETX.3FC"},  {"READMETX.3FC", "READMETX.3FC"},
      {"A_very_l.1548", "A_VERY_L.154"}, {"docs.1A9", "DOCS.1A9"},
      {"averylongname", "AVERYLON"},     {"x", "X"},
      {"caf\xe9.txt", "CAF\xe9.TXT"},    {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_read_form(c.name), c.form) << c.name;
}

}  // namespace
}  // namespace kippa
