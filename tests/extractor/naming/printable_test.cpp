// Names made safe for a terminal: C0 and C1 control bytes escaped, UTF-8
// characters kept whole where the locale is UTF-8 but for C1 controls and
// format characters.
#include "extractor/naming/printable.h"

#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(PrintableTest, ControlBytesInEitherLocale) {
  struct Case {
    const char* name;
    std::string text;
    std::string plain;  // in a locale that is not UTF-8
    std::string utf8;   // in a UTF-8 locale
  };
  const Case cases[] = {
      {"plain ASCII", "src/main.c", "src/main.c", "src/main.c"},
      {"Esc and DEL", "a\033[2Jb\177", "a\\033[2Jb\\177", "a\\033[2Jb\\177"},
      {"a lone CSI byte",
       "x\x9b"
       "31m",
       "x\\23331m", "x\\23331m"},
      {"bytes 0x80 and 0x9f", "\x80\x9f", "\\200\\237", "\\200\\237"},
      {"Latin-1 letters stay", "caf\xe9", "caf\xe9", "caf\xe9"},
      {"UTF-8 letter with a continuation byte in 0x80-0x9f", "\xc3\x89t\xc3\xa9",
       "\xc3\\211t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"UTF-8 three-byte character", "\xe2\x82\xac", "\xe2\\202\xac", "\xe2\x82\xac"},
      {"the character of a C1 control", "\xc2\x9b", "\xc2\\233", "\\302\\233"},
      {"a cut UTF-8 character", "\xe2\x82", "\xe2\\202", "\xe2\\202"},
      {"an overlong form", "\xc0\x80", "\xc0\\200", "\xc0\\200"},
      {"right-to-left override", "a\u202etxt.exe", "a\xe2\\200\xaetxt.exe",
       "a\\342\\200\\256txt.exe"},
      {"byte order mark", "\ufeffx", "\ufeffx", "\\357\\273\\277x"},
      {"soft hyphen", "a\u00adb", "a\u00adb", "a\\302\\255b"},
      {"a tag character", "\U000e0041", "\xf3\xa0\\201\\201", "\\363\\240\\201\\201"},
      {"the characters around a format character stay", "\u00e9\u200d\u00e9",
       "\xc3\xa9\xe2\\200\\215\xc3\xa9", "\u00e9\\342\\200\\215\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_utf8_characters(false);
    EXPECT_EQ(printable(c.text), c.plain);
    show_utf8_characters(true);
    EXPECT_EQ(printable(c.text), c.utf8);
  }
  show_utf8_characters(false);
}

}  // namespace
}  // namespace kippa
