#include "viewer/map_index.h"

#include <new>

namespace viewer {
namespace {

using platform::TextInput;

bool is_white_space(int byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
         byte == '\f';
}

[[noreturn]] void refuse(Viewer& viewer, const std::string& message) {
  viewer.entry_offsets = {};
  viewer.platform.console.give_back();
  viewer.platform.err.write(message);
  viewer.platform.process.exit(3);
}

}  // namespace

void build_index(Viewer& viewer) {
  TextInput& input = *viewer.map_input;
  std::string line;
  Record record;
  bool out_of_memory = false;
  input.rewind();
  viewer.entry_offsets.clear();
  try {
    bool first = true;
    while (!input.at_end()) {
      std::uint64_t start = input.tell();
      if (!read_line_record(input, line, record)) continue;
      std::uint64_t offset = first ? 0 : start;
      first = false;
      if (!ends_with_separator(record.name)) viewer.entry_offsets.push_back(offset);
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
  TextInput& input = *viewer.map_input;
  viewer.entry_name.clear();
  viewer.entry_path.clear();
  const std::uint64_t offset = viewer.entry_offsets[entry];
  if (offset == 0) {
    input.seek(0);
    while (is_white_space(input.peek())) input.get();
  } else {
    input.seek(offset - 1);
    if (input.get() != '\n') return;
  }
  std::string line;
  Record record;
  if (!read_line_record(input, line, record) || ends_with_separator(record.name)) return;
  viewer.entry_name = std::move(record.name);
  viewer.entry_path = std::move(record.path);
}

}  // namespace viewer
