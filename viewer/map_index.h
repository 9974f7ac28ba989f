// The entry index over a map file, and the reading of its records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_input.h"
#include "viewer/viewer.h"

namespace viewer {

constexpr std::size_t kNameLimit = 256;  // characters kept of an archive path
constexpr std::size_t kPathLimit = 80;   // characters kept of a mapped path
constexpr int kMaxEntries = 16383;       // 4 bytes each must fit in 16 bits

// Reads one record in the manner of the scan format "%256s %80s\n": skip
// white space, read a word into `name`, skip white space, read a word into
// `path`, skip the white space that follows. White space is blank, tab,
// line feed, carriage return, vertical tab and form feed. A word longer
// than its limit is read to its end and cut at the limit. Reading stops at
// the end of the input.
//
// False when no first word was found: `name` and `path` are then left as
// they were. A record whose second word is missing gets an empty `path`,
// never the mapped path of another record.
bool read_record(platform::TextInput& input, std::string& name, std::string& path);

// True when the last character of `text` is '/' or '\'.
bool ends_with_separator(std::string_view text);

// Fills entry_count and entry_offsets from map_input in two passes, or
// ends the process with status 3 when the map holds no file entry or more
// than kMaxEntries.
void build_index(Viewer& viewer);

// Reads file entry `entry` into entry_name and entry_path; does nothing
// when there is no such entry.
void read_entry(Viewer& viewer, std::uint16_t entry);

}  // namespace viewer
