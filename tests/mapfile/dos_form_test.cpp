/*
 * Checks that a name is upper-cased in its ASCII letters and cut to eight and three, so
 * "A_very_l.1548" gives "A_VERY_L.154".
 */
#include "mapfile/dos_form.h"

#include <gtest/gtest.h>

namespace mapfile {
namespace {

TEST(DosForm, UpperCaseCutToEightAndThree) {
  // A second dot ends the extension ("a.b.c" gives "A.B"), and the byte 0xE9 stays as it is.
  const struct {
    const char* name;
    const char* form;
  } cases[] = {
      {"readmetx.3FC", "READMETX.3FC"},
      {"READMETX.3FC", "READMETX.3FC"},
      {"ReadMeTx.3fc", "READMETX.3FC"},
      {"A_very_l.1548", "A_VERY_L.154"},
      {"averylongname", "AVERYLON"},
      {"my notes.4BD", "MY NOTES.4BD"},
      {"caf\xe9.txt", "CAF\xe9.TXT"},
      {"README~1.33C", "README~1.33C"},
      {"a.b.c", "A.B"},
      {".profile", ".PRO"},
      {".", "."},
      {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_form(c.name), c.form) << c.name;
}

}  // namespace
}  // namespace mapfile
