// Short names as DOS stores them, and long names as VFAT holds them.
#include "platform/fat_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FatNames, MakeShortName) {
  // Flag 0x08 marks a base in lower case and 0x10 an extension, so "docs.1a9" has 0x18. Mixed case
  // as in "ChangeLo" sets neither, and digits have no case. A leading 0xE5 is stored as 0x05,
  // because 0xE5 in that place marks a deleted entry.
  const struct {
    const char* name;
    bool ok;
    const char* stored;  // the 11 bytes
    int flags;
  } cases[] = {
      {"readme.26E", true, "README  26E", 0x08},
      {"docs.1a9", true, "DOCS    1A9", 0x18},
      {"ChangeLo.3E5", true, "CHANGELO3E5", 0x00},
      {"A_very_l.1548", true, "A_VERY_L154", 0x00},  // DOS reads three of the four
      {"longername.txt", true, "LONGERNATXT", 0x18},
      {"a.b.c", true, "A       B  ", 0x18},
      {"NOEXT", true, "NOEXT      ", 0x00},
      {"x.", true, "X          ", 0x08},
      {"123.456", true, "123     456", 0x00},
      {"\xE5t.x", true, "\x05T      X  ", 0x18},
      {"", false, "", 0},
      {".", false, "", 0},
      {"..", false, "", 0},
      {".hidden", false, "", 0},
      {" lead", false, "", 0},
      {"a+b", false, "", 0},
      {"a?b", false, "", 0},
      {"tab\tin", false, "", 0},
  };
  for (const auto& c : cases) {
    platform::fat::ShortName name;
    EXPECT_EQ(platform::fat::make_short_name(c.name, name), c.ok) << c.name;
    if (!c.ok) continue;
    // The stored name is padded with blanks and has no terminator, hence the explicit length of
    // 11.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.bytes.data()), 11), c.stored)
        << c.name;
    EXPECT_EQ(name.case_flags, c.flags) << c.name;
  }
}

TEST(FatNames, LongNameUnits) {
  // UTF-8 must decode strictly: C3 AF gives the one unit 00EF, and a character beyond 16 bits
  // gives two. Stray, cut or overlong sequences are refused, as is a name of dots alone.
  const struct {
    const char* utf8;
    bool ok;
    std::u16string units;
  } cases[] = {
      {"readme.txt", true, u"readme.txt"},
      {"na\xC3\xAFve", true, u"na\u00EFve"},
      {"\xF0\x9F\x98\x80.txt", true, u"\U0001F600.txt"},  // a surrogate pair
      {"bad\xFF", false, u""},
      {"cut\xC3", false, u""},
      {"\xC0\xAF", false, u""},      // overlong
      {"\xED\xA0\x80", false, u""},  // an encoded surrogate
      {"a:b", false, u""},
      {"...", false, u""},
      {"", false, u""},
  };
  for (const auto& c : cases) {
    std::u16string units;
    EXPECT_EQ(platform::fat::long_name_units(c.utf8, units), c.ok) << c.utf8;
    if (c.ok) {
      EXPECT_EQ(units, c.units) << c.utf8;
    }
  }
  // The limit is 255 units, tried on both sides with one unit a character.
  std::u16string units;
  EXPECT_TRUE(platform::fat::long_name_units(std::string(255, 'n'), units));
  EXPECT_FALSE(platform::fat::long_name_units(std::string(256, 'n'), units));
}

}  // namespace
