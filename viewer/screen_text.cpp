/*
 * Fits text to a number of console cells by cutting only between whole units, so that no unit's
 * bytes are split. The text is first turned into units that pair a byte range with a cell width;
 * cut points are then chosen as unit indexes by adding up widths, and turned back into bytes at
 * the end. Padding measures the text directly.
 */
#include "viewer/screen_text.h"

#include <vector>

#include "platform/text_cells.h"

namespace viewer {
namespace {

constexpr std::string_view kMarker = "...";

struct Unit {
  std::size_t start;  // byte offset in the text
  std::size_t size;
  std::size_t width;
};

// Each call is told whether the unit before it stood as itself, so the units must be taken in
// order from the start.
std::vector<Unit> units_of(std::string_view text, platform::Console& console) {
  std::vector<Unit> units;
  bool after_character = false;
  for (std::size_t start = 0; start < text.size();) {
    platform::TextUnit unit = platform::first_unit(text.substr(start), console, after_character);
    units.push_back({start, unit.size, static_cast<std::size_t>(unit.width)});
    after_character = unit.as_itself;
    start += unit.size;
  }
  return units;
}

std::size_t width_of(const std::vector<Unit>& units, std::size_t first, std::size_t end) {
  std::size_t width = 0;
  for (std::size_t i = first; i < end; ++i) width += units[i].width;
  return width;
}

// How many units from the start fit in `width` cells, with the
// characters that join the last of them.
std::size_t units_fitting(const std::vector<Unit>& units, std::size_t end, std::size_t width) {
  std::size_t count = 0;
  std::size_t used = 0;
  while (count < end && used + units[count].width <= width) used += units[count++].width;
  return count;
}

// A longer unit that merely begins with one of these bytes does not count.
bool is_separator(std::string_view text, const Unit& unit) {
  return unit.size == 1 && (text[unit.start] == '/' || text[unit.start] == '\\');
}

std::string_view bytes(std::string_view text, const std::vector<Unit>& units, std::size_t first,
                       std::size_t end) {
  // In an empty range units[first] or units[end - 1] may not exist.
  if (first >= end) return {};
  return text.substr(units[first].start,
                     units[end - 1].start + units[end - 1].size - units[first].start);
}

}  // namespace

std::string cut_to_width(std::string_view text, std::size_t width, platform::Console& console) {
  std::vector<Unit> units = units_of(text, console);
  if (width_of(units, 0, units.size()) <= width) return std::string(text);
  // Without this return, width - 1 below would wrap round to a huge number.
  if (width == 0) return {};
  return std::string(bytes(text, units, 0, units_fitting(units, units.size(), width - 1))) + '>';
}

std::string tail_to_width(std::string_view text, std::size_t width, platform::Console& console) {
  std::vector<Unit> units = units_of(text, console);
  if (width_of(units, 0, units.size()) <= width) return std::string(text);
  if (width == 0) return {};
  // Zero-width units left at the front are skipped afterwards, since they would join the '<' in
  // place of their own character.
  std::size_t first = units.size();
  std::size_t used = 0;
  while (first > 0 && used + units[first - 1].width <= width - 1) used += units[--first].width;
  while (first < units.size() && units[first].width == 0) ++first;
  return '<' + std::string(bytes(text, units, first, units.size()));
}

std::string shorten_to_width(std::string_view text, std::size_t width, platform::Console& console) {
  std::vector<Unit> units = units_of(text, console);
  if (width_of(units, 0, units.size()) <= width) return std::string(text);
  if (width <= kMarker.size() + 1) return cut_to_width(text, width, console);
  // For "/usr/share/doc/readme.txt" in 20 cells, room is 17 and the tail may take 12:
  // "c/readme.txt", trimmed to "/readme.txt". The head gets the 6 cells left, "/usr/s", trimmed to
  // "/usr/", which gives "/usr/.../readme.txt".
  const std::size_t room = width - kMarker.size();

  std::size_t tail = units.size();
  std::size_t used = 0;
  while (tail > 0 && used + units[tail - 1].width <= room - room / 3) used += units[--tail].width;
  for (std::size_t i = tail; i < units.size(); ++i) {
    if (is_separator(text, units[i])) {
      if (2 * width_of(units, tail, i) <= used) tail = i;
      break;
    }
  }
  while (tail < units.size() && units[tail].width == 0) ++tail;

  std::size_t head = units_fitting(units, tail, room - width_of(units, tail, units.size()));
  // Stops before index 0, so a separator that opens the text never becomes the whole head.
  for (std::size_t i = head; i-- > 1;) {
    if (is_separator(text, units[i])) {
      if (2 * width_of(units, i + 1, head) <= width_of(units, 0, head)) head = i + 1;
      break;
    }
  }
  return std::string(bytes(text, units, 0, head)) + std::string(kMarker) +
         std::string(bytes(text, units, tail, units.size()));
}

std::string pad_to_width(std::string text, std::size_t width, platform::Console& console) {
  // Text already too wide comes back uncut; the comparison also keeps the subtraction from
  // wrapping.
  std::size_t used = platform::text_width(text, console);
  if (used < width) text.append(width - used, ' ');
  return text;
}

}  // namespace viewer
