#include "viewer/map_record.h"

#include <array>
#include <cstdint>

namespace viewer {
namespace {

// The characters that never pass into a mapped name.
constexpr std::string_view kDroppedCharacters = "*+=|\\[]:;\"'<>,./?";
constexpr std::size_t kMostKept = 8;
constexpr std::size_t kFewestDigits = 3;
// The extractor writes mapped paths of at most 255 characters.
constexpr std::size_t kMostMappedPath = 512;

constexpr std::array<bool, 256> white_space_table() {
  std::array<bool, 256> table = {};
  for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) table[c] = true;
  return table;
}

constexpr std::array<bool, 256> kWhiteSpace = white_space_table();

bool is_white_space(char byte) { return kWhiteSpace[static_cast<unsigned char>(byte)]; }

bool is_separator(char byte) { return byte == '/' || byte == '\\'; }

bool is_hex_digit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F');
}

// Sets `field` to `text` up to its first NUL, at most `limit` characters
// of it.
void keep(std::string& field, std::string_view text, std::size_t limit) {
  text = text.substr(0, text.find('\0'));
  field.assign(text.substr(0, limit));
}

bool is_mapped_component(std::string_view component) {
  if (component == "." || component == "..") return true;
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot > kMostKept) return false;
  for (char c : component.substr(0, dot)) {
    if (kDroppedCharacters.find(c) != std::string_view::npos) return false;
  }
  std::string_view digits = component.substr(dot + 1);
  if (digits.size() < kFewestDigits) return false;
  for (char c : digits) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// The hexadecimal number after the last full stop of a mapped path; one
// past 16 bits when it has none.
std::uint32_t shown_checksum(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::size_t dot = path.rfind('.');
  std::uint32_t value = 0;
  if (dot == std::string_view::npos || path.size() - dot - 1 > 4) return 0x10000;
  for (char c : path.substr(dot + 1)) {
    value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return value;
}

// The components of an archive path as the extractor walks them (the
// non-empty runs between separators after the drive part, which ends at
// the first colon), taken in one character at a time: their number and
// the name checksum of the last, the 16-bit sum of its bytes taken as
// signed, which its mapped name shows in hexadecimal.
struct ArchiveComponents {
  std::size_t count = 0;
  std::uint16_t last_checksum = 0;
  bool in_component = false;
  bool past_drive = false;

  void take(char c) {
    if (!past_drive && c == ':') {
      past_drive = true;
      count = 0;
      in_component = false;
    } else if (is_separator(c)) {
      in_component = false;
    } else {
      if (!in_component) {
        in_component = true;
        ++count;
        last_checksum = 0;
      }
      last_checksum = static_cast<std::uint16_t>(last_checksum + static_cast<std::int8_t>(c));
    }
  }
};

// Where the line is split into archive path and mapped path: the index of
// the white space character between them, or npos. The mapped path is
// looked for in the last kMostMappedPath characters, so that the time a
// line takes stays linear in its length.
std::size_t split_point(std::string_view line) {
  std::size_t chosen = std::string_view::npos;
  if (line.size() < 3) return chosen;
  std::size_t blank = line.size() > kMostMappedPath + 1 ? line.size() - kMostMappedPath - 1 : 1;
  ArchiveComponents name;
  for (char c : line.substr(0, blank)) name.take(c);
  for (; blank + 1 < line.size(); name.take(line[blank++])) {
    if (!is_white_space(line[blank])) continue;
    std::string_view path = line.substr(blank + 1);
    std::size_t mapped_count = 0;
    if (!reads_as_mapped_path(path, mapped_count) || name.count != mapped_count) continue;
    if (name.last_checksum == shown_checksum(path)) return blank;
    if (chosen == std::string_view::npos) chosen = blank;
  }
  return chosen;
}

}  // namespace

bool reads_as_mapped_path(std::string_view text, std::size_t& components) {
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return false;
  components = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    if (!is_mapped_component(text.substr(start, end - start))) return false;
    ++components;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

bool parse_line(std::string_view line, bool whole, Record& record) {
  std::size_t first = 0;
  while (first < line.size() && is_white_space(line[first])) ++first;
  std::size_t end = line.size();
  while (end > first && is_white_space(line[end - 1])) --end;
  line = line.substr(first, end - first);
  if (line.empty()) return false;

  std::size_t words = 0;
  std::size_t second_start = 0;
  std::size_t first_end = 0;
  for (std::size_t i = 0; i < line.size() && words < 3; ++i) {
    if (is_white_space(line[i])) continue;
    if (i == 0 || is_white_space(line[i - 1])) {
      ++words;
      if (words == 2) second_start = i;
    }
    if (words == 1) first_end = i + 1;
  }
  if (words == 2 && whole) {
    keep(record.name, line.substr(0, first_end), kNameLimit);
    keep(record.path, line.substr(second_start), kPathLimit);
    return true;
  }
  std::size_t blank = words > 2 && whole ? split_point(line) : std::string_view::npos;
  if (blank == std::string_view::npos) {
    keep(record.name, line, kNameLimit);
    record.path.clear();
  } else {
    keep(record.name, line.substr(0, blank), kNameLimit);
    keep(record.path, line.substr(blank + 1), kPathLimit);
  }
  return true;
}

bool read_line_record(platform::TextInput& input, std::string& line, Record& record,
                      bool to_line_end) {
  line.clear();
  bool whole = true;
  for (;;) {
    if (!whole && !to_line_end) break;
    std::string_view bytes = input.available();
    if (bytes.empty()) break;
    std::size_t end = bytes.find('\n');
    std::string_view text = bytes.substr(0, end);
    if (whole) {
      std::size_t room = kLineLimit - line.size();
      if (text.size() > room) whole = false;
      line.append(text.substr(0, room));
    }
    input.advance(end == std::string_view::npos ? bytes.size() : end + 1);
    if (end != std::string_view::npos) break;
  }
  return parse_line(line, whole, record);
}

bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

}  // namespace viewer
