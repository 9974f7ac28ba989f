/*
 * Runs tables of names through the rules for what DOS can hold. One part tells device names and
 * names that fit unchanged; the other makes a variant with ~N and recognises one again. The checks
 * are EXPECT, so a failing row names its arguments and the later rows still run.
 */
#include "mapfile/dos_names.h"

#include <string>

#include <gtest/gtest.h>

namespace mapfile {
namespace {

TEST(DeviceName, AnyCaseAnyExtension) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"con.140", true},   {"CON", true},        {"aux.14E", true},    {"Nul.txt", true},
      {"prn.150", true},   {"clock$.2A1", true}, {"com1.170", true},   {"COM9", true},
      {"lpt9.1A9", true},  {"com0.16F", false},  {"com10.1A0", false}, {"lpt.14C", false},
      {"conx.1B8", false}, {"icon.1A9", false},  {"con~1.140", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_device_name(c.name), c.device) << "is_device_name(" << c.name << ")";
  }
}

TEST(ShortName, WhatDosHoldsAsItStands) {
  // Case does not matter here, but a lone trailing dot, a space or a byte above ASCII refuses the
  // name, and so does a device name that would fit by its length.
  const struct {
    const char* name;
    bool short_name;
  } cases[] = {
      {"GAME.EXE", true},   {"main.c", true},    {"README", true},
      {"RUN.BAT", true},    {"a~1.c", true},     {"12345678.123", true},
      {"123456789", false}, {"a.1234", false},   {"a.b.c", false},
      {".profile", false},  {"a.", false},       {"my file", false},
      {"a+b.c", false},     {"\xe9.txt", false}, {"con.txt", false},
      {".", false},         {"..", false},       {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_short_name(c.name), c.short_name) << "is_short_name(" << c.name << ")";
  }
}

TEST(VariantName, CutsTheKeptCharactersToFit) {
  // The tilde and number take their room from the eight characters: 10 needs three, so five of
  // "test-ine" stay. 9999999 leaves none, 10000000 needs nine and gives "", as does 0. The
  // extension is kept whole, even with four digits.
  const struct {
    const char* name;
    std::uint32_t n;
    const char* variant;
  } cases[] = {
      {"test-ine.64E", 1, "test-i~1.64E"},
      {"pr.0E2", 1, "pr~1.0E2"},
      {"pub_tool.681", 1, "pub_to~1.681"},
      {"A_very_l.1549", 1, "A_very~1.1549"},
      {"test-ine.64E", 10, "test-~10.64E"},
      {"test-ine.64E", 9999999, "~9999999.64E"},
      {"test-ine.64E", 10000000, ""},
      {"test-ine.64E", 0, ""},
      {"README", 2, "README~2"},
      {".0B8", 1, "~1.0B8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(variant_name(c.name, c.n), c.variant)
        << "variant_name(" << c.name << ", " << c.n << ")";
  }
}

TEST(VariantOf, AStartOfTheKeptCharactersAndANumber) {
  // The last tilde starts the number, so "pr~1~1" is a variant of "pr~1".
  const struct {
    const char* component;
    const char* kept;
    bool variant;
  } cases[] = {
      {"test-i~1.64E", "test-ine", true},  {"test-~10.64E", "test-ine", true},
      {"~9999999.64E", "test-ine", true},  {"test-ine.64E", "test-ine", false},
      {"test-x~1.64E", "test-ine", false}, {"test-i~0.64E", "test-ine", false},
      {"test-i~.64E", "test-ine", false},  {"test-i~1a.64E", "test-ine", false},
      {"pr~1~1.0E2", "pr~1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_variant_of(c.component, c.kept), c.variant)
        << "is_variant_of(" << c.component << ", " << c.kept << ")";
  }
}

}  // namespace
}  // namespace mapfile
