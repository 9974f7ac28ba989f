// One record of a map file: a line, taken apart as archive path and
// mapped path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mapfile/map_line.h"
#include "platform/text_input.h"

namespace viewer {

constexpr std::size_t kNameLimit = 256;  // characters kept of an archive path
constexpr std::size_t kPathLimit = 80;   // characters kept of a mapped path
// The longest line that is looked at whole, its line end (a line feed, a
// carriage return before it) not counted: an archive path as long as
// the extractor takes, its blank and the longest mapped path. Of a longer
// line only the start is kept.
constexpr std::size_t kLineLimit = (std::size_t{1} << 20) + 512;

struct Record {
  std::string name;  // the archive path, at most kNameLimit characters
  std::string path;  // the mapped path, at most kPathLimit; empty when none
};

// Takes one line apart (its line end already taken off) as the map's
// readers do (mapfile::split_line), each field kept to its limit and to
// its first NUL, as a C string ends there. False, with `record`
// unchanged, when the line holds no word.
bool parse_line(std::string_view line, bool whole, Record& record);

// Reads from the position of `input` to the end of its line, the line
// feed taken too, and parses it with parse_line. `line` is room for the
// line's text, kept between calls so that reading allocates nothing.
// Unless `to_line_end`, the reading stops once a line is longer than
// kLineLimit, the rest of it unread: what is kept of it is read by then.
bool read_line_record(platform::TextInput& input, std::string& line, Record& record,
                      bool to_line_end = true);

using mapfile::ends_with_separator;

}  // namespace viewer
