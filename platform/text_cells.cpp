/*
 * Splits a text into the units a console draws and adds up their widths. text_width() walks the
 * text unit by unit; first_unit() decodes through utf8_character(), turns format characters away
 * and asks the console for the width of the rest. A byte that fails a step becomes a unit of its
 * own, one cell wide, so the walk always moves on.
 */
#include "platform/text_cells.h"

#include "platform/console.h"

namespace platform {

std::size_t utf8_character(std::string_view text, char32_t& character) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The smallest character that needs this length: E0 80 80 passes the lead check but decodes to
  // 0, below 0x800, and is refused as overlong.
  char32_t least = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    character = (character << 6) | (byte(i) & 0x3F);
  }
  if (character < least || character > 0x10FFFF) return 0;
  if (character >= 0xD800 && character <= 0xDFFF) return 0;
  return length;
}

bool is_format_character(char32_t character) {
  // Unicode 14's general category Cf, as first and last of each run.
  static constexpr struct {
    char32_t first, last;
  } kFormat[] = {
      {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // The runs must stay in ascending order, as the search ends at the first run that starts past
  // the character.
  for (const auto& run : kFormat) {
    if (character < run.first) return false;
    if (character <= run.last) return true;
  }
  return false;
}

TextUnit first_unit(std::string_view text, Console& console, bool after_character) {
  TextUnit unit;
  unit.size = 1;
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    unit.as_itself = lead >= 0x20 && lead < 0x7F;
    return unit;
  }
  char32_t character = 0;
  std::size_t length = utf8_character(text, character);
  if (length == 0 || is_format_character(character)) return unit;
  int width = console.char_width(character);
  if (width < 0 || width > 2 || (width == 0 && !after_character)) return unit;
  unit.size = length;
  unit.width = width;
  unit.as_itself = true;
  return unit;
}

std::size_t text_width(std::string_view text, Console& console) {
  std::size_t width = 0;
  bool after_character = false;
  while (!text.empty()) {
    TextUnit unit = first_unit(text, console, after_character);
    width += static_cast<std::size_t>(unit.width);
    // After a '?' a joining character has nothing to join, so its bytes are counted singly.
    after_character = unit.as_itself;
    text.remove_prefix(unit.size);
  }
  return width;
}

}  // namespace platform
