// Text from the archive made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kippa {

// `text` with every control character (bytes 0 to 31 and 127) written as
// a backslash and three octal digits, "\033" for Esc; every other byte as
// it stands.
std::string printable(std::string_view text);

}  // namespace kippa
