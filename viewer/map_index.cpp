#include "viewer/map_index.h"

#include <functional>
#include <new>

namespace viewer {
namespace {

using platform::TextInput;

[[noreturn]] void refuse(Viewer& viewer, const std::string& message) {
  viewer.entry_offsets = {};
  viewer.entry_checks = {};
  viewer.platform.console.give_back();
  viewer.platform.err.write(message);
  viewer.platform.process.exit(3);
}

// The check of a line's text (as much of it as read_line_record keeps):
// 32 bits of the library's string hash, which takes words at a time and
// stays the same for the life of the process.
std::uint32_t line_check(std::string_view line) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(line));
}

// True when the line just read into `line` and `record` is still that of
// file entry `entry`.
bool is_entry(const Viewer& viewer, std::size_t entry, const std::string& line,
              const Record& record) {
  return !ends_with_separator(record.name) && line_check(line) == viewer.entry_checks[entry];
}

// Reads the record of file entry `entry` into `record`; false when the map
// holds it no more at its offset (no line begins there, or another line
// stands there). The input then stands at the start of the next line,
// unless `to_line_end` is false and the line was longer than kLineLimit.
bool read_at(Viewer& viewer, std::size_t entry, std::string& line, Record& record,
             bool to_line_end = true) {
  TextInput& input = *viewer.map_input;
  const std::uint64_t offset = viewer.entry_offsets[entry];
  if (offset == 0) {
    // The lines before the first record hold only white space; the white
    // space that starts the first record's line is part of its name.
    input.seek(0);
    while (!read_line_record(input, line, record, to_line_end)) {
      if (input.at_end()) return false;
    }
    return is_entry(viewer, entry, line, record);
  }
  input.seek(offset - 1);
  if (input.get() != '\n') return false;
  return read_line_record(input, line, record, to_line_end) &&
         is_entry(viewer, entry, line, record);
}

// Reads the record of entry `entry` as read_at does; when `in_order`, the
// input stands at the start of a line before the entry's, and the lines
// up to it are read over, so that a walk through the entries in order
// reads the map front to back. Where the input has passed the entry's
// offset (the map changed), it seeks.
bool read_next(Viewer& viewer, std::size_t entry, bool in_order, std::string& line,
               Record& record) {
  TextInput& input = *viewer.map_input;
  const std::uint64_t offset = viewer.entry_offsets[entry];
  if (!in_order || offset == 0) return read_at(viewer, entry, line, record);
  while (!input.at_end() && input.tell() < offset) read_line_record(input, line, record);
  if (input.tell() != offset) return read_at(viewer, entry, line, record);
  return read_line_record(input, line, record) && is_entry(viewer, entry, line, record);
}

}  // namespace

bool reads_as_map(TextInput& input) {
  input.rewind();
  std::size_t probed = 0;
  while (probed < kMapProbeSize) {
    std::string_view bytes = input.available();
    if (bytes.empty()) break;
    bytes = bytes.substr(0, kMapProbeSize - probed);
    if (bytes.find('\0') != std::string_view::npos) {
      input.rewind();
      return false;
    }
    input.advance(bytes.size());
    probed += bytes.size();
  }
  input.rewind();
  // The mapped path is looked at whole, not as far as a record keeps it.
  std::string line;
  Record record;
  bool found = false;
  while (!found && !input.at_end()) {
    read_line_record(input, line, record);
    mapfile::SplitLine split;
    std::size_t components = 0;
    found = mapfile::split_line(line, line.size() <= kLineLimit, split) && !split.path.empty() &&
            mapfile::reads_as_mapped_path(split.path, components);
  }
  input.rewind();
  return found;
}

void build_index(Viewer& viewer) {
  TextInput& input = *viewer.map_input;
  std::string line;
  Record record;
  bool out_of_memory = false;
  input.rewind();
  viewer.entry_offsets.clear();
  viewer.entry_checks.clear();
  try {
    bool first = true;
    while (!input.at_end()) {
      std::uint64_t start = input.tell();
      if (!read_line_record(input, line, record)) continue;
      std::uint64_t offset = first ? 0 : start;
      first = false;
      if (!ends_with_separator(record.name)) {
        viewer.entry_offsets.push_back(offset);
        viewer.entry_checks.push_back(line_check(line));
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  if (out_of_memory) refuse(viewer, "Too many file entries.\n");
  if (viewer.entry_offsets.empty()) {
    refuse(viewer, platform::format("novik: %s holds no file entry\n", viewer.map_path.c_str()));
  }
  viewer.entry_count = viewer.entry_offsets.size();
}

void read_entry(Viewer& viewer, std::size_t entry) {
  if (entry >= viewer.entry_count) return;
  viewer.entry_name.clear();
  viewer.entry_path.clear();
  std::string line;
  Record record;
  if (!read_at(viewer, entry, line, record, false)) return;
  viewer.entry_name = std::move(record.name);
  viewer.entry_path = std::move(record.path);
}

std::size_t find_entry(Viewer& viewer, std::size_t from, const SearchText& text,
                       Direction direction) {
  const std::size_t count = viewer.entry_count;
  std::string line;
  Record record;
  if (direction == Direction::kForward) {
    for (std::size_t step = 1; step <= count; ++step) {
      std::size_t entry = (from + step) % count;
      bool in_order = step != 1 && entry != 0;
      if (read_next(viewer, entry, in_order, line, record) && text.found_in(record.name)) {
        return entry;
      }
    }
    return kNoEntry;
  }
  // The last entry before `from` that holds the text, else the last one
  // from `from` on.
  std::size_t before = kNoEntry;
  std::size_t after = kNoEntry;
  for (std::size_t entry = 0; entry < count; ++entry) {
    if (entry == from && before != kNoEntry) return before;
    if (read_next(viewer, entry, entry != 0, line, record) && text.found_in(record.name)) {
      (entry < from ? before : after) = entry;
    }
  }
  return before != kNoEntry ? before : after;
}

}  // namespace viewer
