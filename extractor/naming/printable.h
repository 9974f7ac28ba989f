// Text from the archive made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kippa {

// `text` with every control character written as a backslash and three
// octal digits, "\033" for Esc; every other byte as it stands. Control
// characters are bytes 0 to 31 and 127, and bytes 0x80 to 0x9F (a
// terminal may take 0x9B for the start of a sequence): where the text is
// UTF-8 (show_utf8_characters), those only outside a valid UTF-8
// character, and each byte of the character of a C1 control (U+0080 to
// U+009F) or of a format character (U+202E, U+200B, U+FEFF, ...: see
// platform::is_format_character), which could show a name as another.
std::string printable(std::string_view text);

// Whether names are shown as UTF-8, as the locale says; set once, before
// anything is shown. Off at the start.
void show_utf8_characters(bool utf8);

}  // namespace kippa
