// A line of the map as the way back reads it: the archive path and the
// mapped path, split where the line holds blanks of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kippa {

struct MapLine {
  std::string archive_path;
  // Absent when the line holds no blank, or nothing after it.
  std::optional<std::string> mapped_path;
};

// Splits `line` (its line end already taken off) at the blank between the
// archive path and the mapped path. Where it holds several blanks, the
// blank taken is the first after which every component of the mapped path
// ends in the name checksum of the archive path's component at the same
// place, as the mapping makes it; failing that, the first blank.
MapLine split_map_line(std::string_view line);

// A component as DOS reads it back: letters in upper case, the part before
// the first full stop cut to 8 characters and the part after it to 3.
std::string dos_read_form(std::string_view component);

}  // namespace kippa
