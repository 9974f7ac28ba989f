// How a text falls into the cells of a screen. Kept apart from the
// consoles so that the program that draws and the console that shows
// count a text alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

class Console;

// The character of the UTF-8 sequence at the start of `text` and its
// length; length 0 when no valid sequence starts there (an overlong form,
// a surrogate, past U+10FFFF, cut short, nothing).
std::size_t utf8_character(std::string_view text, char32_t& character);

// Whether `character` is a format character (Unicode's general category
// Cf: the bidirectional controls such as U+202E, the zero-width characters
// U+200B to U+200D, U+2060 and U+FEFF, the soft hyphen, the tags, ...),
// which changes how the text around it is shown, or hides, without being
// seen itself: a name with one can pass for another.
bool is_format_character(char32_t character);

// The first unit of a text as a console shows it: a character shown as
// itself in `width` cells (0 for one that joins the character before
// it), or one byte shown as '?' in one cell (a control character, a byte
// of a format character or of no valid UTF-8 sequence, a character the
// console cannot show).
struct TextUnit {
  std::size_t size = 0;  // bytes of the text that the unit takes
  int width = 1;
  bool as_itself = false;
};

// The unit at the start of `text`, which is not empty. A character that
// would join another is shown as itself only when `after_character` (the
// cell before it holds a character shown as itself).
TextUnit first_unit(std::string_view text, Console& console, bool after_character);

// The cells that `text` takes on `console`.
std::size_t text_width(std::string_view text, Console& console);

}  // namespace platform
