// The entry index over a map file, and the reading of its entries.
#pragma once

#include <cstddef>
#include <string_view>

#include "viewer/map_record.h"
#include "viewer/search_text.h"
#include "viewer/viewer.h"

namespace viewer {

// False when what `input` holds is no map file: its first kMapProbeSize
// bytes hold a NUL, or none of its lines reads as a record, an archive
// path and a mapped path that reads as one (mapfile::reads_as_mapped_path).
// Reads up to the first line that does; the input stands at its start
// again after.
constexpr std::size_t kMapProbeSize = 64 * 1024;
bool reads_as_map(platform::TextInput& input);

// Fills entry_count, entry_offsets and entry_checks from map_input in one
// pass: each line that holds a record is one, and each record whose
// archive path does not end in a separator is a file entry. Its offset is
// where its line begins; the first record's is 0, so that reading it
// skips the blank lines before it. Its check is a hash of its line. Ends
// the process with status 3 when the map holds no file entry ("novik: MAP
// holds no file entry") or the memory for the index cannot be had ("Too
// many file entries.").
void build_index(Viewer& viewer);

// Reads file entry `entry` into entry_name and entry_path; does nothing
// when there is no such entry. When the map no longer holds a file entry
// at its offset (the map shrank or changed since the index was built: no
// line begins there, its line is no file entry, or another line stands
// there), both are left empty.
void read_entry(Viewer& viewer, std::size_t entry);

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

enum class Direction { kForward, kBackward };

// The file entry nearest after `from` (before it, kBackward) whose archive
// path holds `text`, going round the end of the map, `from` itself last;
// kNoEntry when none does. The map is read front to back, at most once
// round: forward from the entry after `from`, backward from the first
// entry on, up to `from` when an entry before it holds the text.
std::size_t find_entry(Viewer& viewer, std::size_t from, const SearchText& text,
                       Direction direction);

}  // namespace viewer
