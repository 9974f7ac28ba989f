/*
 * Copies text for display with control characters turned into octal escapes. printable() returns
 * text with no suspect byte unchanged. Otherwise it walks the bytes, copying valid UTF-8
 * characters whole while the flag is set, and escaping or copying the rest one byte at a time. The
 * flag is a plain global that later calls read, so it must be set before them.
 */
#include "extractor/naming/printable.h"

namespace kippa {
namespace {

bool utf8_text = false;

bool is_c0_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_c1_byte(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// True means only that escaping may be needed: the bytes C3 89 of a valid UTF-8 character count
// too, for their 0x89, and printable() then copies them whole.
bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    if (is_c0_control(c) || is_c1_byte(c)) return true;
  }
  return false;
}

// The length of the valid UTF-8 character that begins `text` at `at` and
// is no C1 control; 0 where none does.
std::size_t printable_utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  // Bounds of the second byte alone; some leads narrow them to shut out overlong forms, surrogates
  // (0xED) and values above U+10FFFF (0xF4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // `at` must lie inside the text, or byte(at) above has already read past its end.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Three digits whatever the value: 0x9B gives 2, 3, 3, so "\233".
void append_escaped(std::string& shown, unsigned char c) {
  shown += '\\';
  shown += static_cast<char>('0' + (c >> 6));
  shown += static_cast<char>('0' + ((c >> 3) & 7));
  shown += static_cast<char>('0' + (c & 7));
}

}  // namespace

void show_utf8_characters(bool utf8) { utf8_text = utf8; }

std::string printable(std::string_view text) {
  if (!has_control_characters(text)) return std::string(text);
  std::string shown;
  shown.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (utf8_text && c >= 0x80) {
      if (const std::size_t length = printable_utf8_length(text, i); length > 0) {
        shown.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    // The character of a C1 control is shown as its two bytes.
    const bool c1_character = utf8_text && c == 0xC2 && i + 1 < text.size() &&
                              is_c1_byte(static_cast<unsigned char>(text[i + 1]));
    // For C2 9B this pass writes "\302"; the next finds 0x9B as a lone C1 byte and writes "\233".
    if (is_c0_control(c) || is_c1_byte(c) || c1_character) {
      append_escaped(shown, c);
    } else {
      shown += static_cast<char>(c);
    }
    ++i;
  }
  return shown;
}

}  // namespace kippa
