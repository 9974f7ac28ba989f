#include "extractor/naming/printable.h"

namespace kippa {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    if (is_control(c)) return true;
  }
  return false;
}

}  // namespace

std::string printable(std::string_view text) {
  if (!has_control_characters(text)) return std::string(text);
  std::string shown;
  shown.reserve(text.size() + 8);
  for (unsigned char c : text) {
    if (!is_control(c)) {
      shown += static_cast<char>(c);
      continue;
    }
    shown += '\\';
    shown += static_cast<char>('0' + (c >> 6));
    shown += static_cast<char>('0' + ((c >> 3) & 7));
    shown += static_cast<char>('0' + (c & 7));
  }
  return shown;
}

}  // namespace kippa
