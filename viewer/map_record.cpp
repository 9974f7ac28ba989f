#include "viewer/map_record.h"

namespace viewer {
namespace {

// Sets `field` to `text` up to its first NUL, at most `limit` characters
// of it.
void keep(std::string& field, std::string_view text, std::size_t limit) {
  text = text.substr(0, text.find('\0'));
  field.assign(text.substr(0, limit));
}

}  // namespace

bool parse_line(std::string_view line, bool whole, Record& record) {
  mapfile::SplitLine split;
  if (!mapfile::split_line(line, whole, split)) return false;
  keep(record.name, split.name, kNameLimit);
  keep(record.path, split.path, kPathLimit);
  return true;
}

bool read_line_record(platform::TextInput& input, std::string& line, Record& record,
                      bool to_line_end) {
  // One byte past the limit is kept for a carriage return before the line
  // feed, which is no part of the line's text.
  constexpr std::size_t kKept = kLineLimit + 1;
  line.clear();
  bool whole = true;
  for (;;) {
    if (!whole && !to_line_end) break;
    std::string_view bytes = input.available();
    if (bytes.empty()) break;
    std::size_t end = bytes.find('\n');
    std::string_view text = bytes.substr(0, end);
    if (whole) {
      std::size_t room = kKept - line.size();
      if (text.size() > room) whole = false;
      line.append(text.substr(0, room));
    }
    input.advance(end == std::string_view::npos ? bytes.size() : end + 1);
    if (end != std::string_view::npos) break;
  }
  if (line.size() == kKept && line.back() != '\r') whole = false;
  return parse_line(line, whole, record);
}

}  // namespace viewer
