#include "extractor/naming/printable.h"

#include "platform/text_cells.h"

namespace kippa {
namespace {

bool utf8_text = false;

bool is_c0_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_c1_byte(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// Whether every byte of `text` is printable ASCII, which is shown as it
// stands.
bool plain_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// The length of the valid UTF-8 character that begins `text` at `at`,
// and whether it is shown as itself: no C1 control (U+0080 to U+009F) and
// no format character (platform::is_format_character), which could make a
// name pass for another. Length 0 where no valid character begins there.
std::size_t utf8_length(std::string_view text, std::size_t at, bool& shown_as_itself) {
  char32_t character = 0;
  const std::size_t length = platform::utf8_character(text.substr(at), character);
  shown_as_itself = character > 0x9F && !platform::is_format_character(character);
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
  if (plain_ascii(text)) return std::string(text);
  std::string shown;
  shown.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (utf8_text && c >= 0x80) {
      bool shown_as_itself = false;
      if (const std::size_t length = utf8_length(text, i, shown_as_itself); length > 0) {
        // A character that is not shown as itself is shown as its bytes.
        for (std::size_t end = i + length; i < end; ++i) {
          if (shown_as_itself) {
            shown += text[i];
          } else {
            append_escaped(shown, static_cast<unsigned char>(text[i]));
          }
        }
        continue;
      }
    }
    if (is_c0_control(c) || is_c1_byte(c)) {
      append_escaped(shown, c);
    } else {
      shown += static_cast<char>(c);
    }
    ++i;
  }
  return shown;
}

}  // namespace kippa
