#include "viewer/map_index.h"

#include <functional>
#include <new>

namespace viewer {
namespace {

using platform::TextInput;

// The check of a line's text (as much of it as read_line_record keeps):
// 32 bits of the library's string hash, which takes words at a time and
// stays the same for the life of the process.
std::uint32_t line_check(std::string_view line) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(line));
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

MapIndex::Built MapIndex::build(TextInput& input) {
  input_ = &input;
  changed_ = false;
  offsets_.clear();
  checks_.clear();
  Record record;
  input.rewind();
  try {
    bool first = true;
    while (!input.at_end()) {
      std::uint64_t start = input.tell();
      if (!read_line_record(input, line_, record)) continue;
      std::uint64_t offset = first ? 0 : start;
      first = false;
      if (!ends_with_separator(record.name)) {
        offsets_.push_back(offset);
        checks_.push_back(line_check(line_));
      }
    }
  } catch (const std::bad_alloc&) {
    offsets_ = {};
    checks_ = {};
    return Built::kOutOfMemory;
  }
  return offsets_.empty() ? Built::kNoFileEntry : Built::kEntries;
}

// True when the line just read into line_ and `record` is still that of
// file entry `entry`; otherwise the map has changed.
bool MapIndex::is_entry(std::size_t entry, const std::string& line, const Record& record) {
  if (!ends_with_separator(record.name) && line_check(line) == checks_[entry]) return true;
  return gone();
}

// An entry's line is no longer where it was.
bool MapIndex::gone() {
  changed_ = true;
  return false;
}

// Reads the record of file entry `entry` into `record`; false when the map
// holds it no more at its offset (no line begins there, or another line
// stands there). The input then stands at the start of the next line,
// unless `to_line_end` is false and the line was longer than kLineLimit.
bool MapIndex::read_at(std::size_t entry, Record& record, bool to_line_end) {
  TextInput& input = *input_;
  const std::uint64_t offset = offsets_[entry];
  if (offset == 0) {
    // The lines before the first record hold only white space; the white
    // space that starts the first record's line is part of its name.
    input.seek(0);
    while (!read_line_record(input, line_, record, to_line_end)) {
      if (input.at_end()) return gone();
    }
    return is_entry(entry, line_, record);
  }
  input.seek(offset - 1);
  if (input.get() != '\n') return gone();
  if (!read_line_record(input, line_, record, to_line_end)) return gone();
  return is_entry(entry, line_, record);
}

// Reads the record of entry `entry` as read_at does; when `in_order`, the
// input stands at the start of a line before the entry's, and the lines
// up to it are read over, so that a walk through the entries in order
// reads the map front to back. Where the input has passed the entry's
// offset (the map changed), it seeks.
bool MapIndex::read_next(std::size_t entry, bool in_order, Record& record) {
  TextInput& input = *input_;
  const std::uint64_t offset = offsets_[entry];
  if (!in_order || offset == 0) return read_at(entry, record, true);
  while (!input.at_end() && input.tell() < offset) read_line_record(input, line_, record);
  if (input.tell() != offset) return read_at(entry, record, true);
  if (!read_line_record(input, line_, record)) return gone();
  return is_entry(entry, line_, record);
}

bool MapIndex::read(std::size_t entry, Record& record) {
  if (entry >= size()) return false;
  if (read_at(entry, record, false)) return true;
  record = {};
  return false;
}

std::size_t MapIndex::find(std::size_t from, const SearchText& text, Direction direction) {
  const std::size_t count = size();
  Record record;
  if (direction == Direction::kForward) {
    for (std::size_t step = 1; step <= count; ++step) {
      std::size_t entry = (from + step) % count;
      bool in_order = step != 1 && entry != 0;
      if (read_next(entry, in_order, record) && text.found_in(record.name)) return entry;
    }
    return kNoEntry;
  }
  // The last entry before `from` that holds the text, else the last one
  // from `from` on.
  std::size_t before = kNoEntry;
  std::size_t after = kNoEntry;
  for (std::size_t entry = 0; entry < count; ++entry) {
    if (entry == from && before != kNoEntry) return before;
    if (read_next(entry, entry != 0, record) && text.found_in(record.name)) {
      (entry < from ? before : after) = entry;
    }
  }
  return before != kNoEntry ? before : after;
}

}  // namespace viewer
