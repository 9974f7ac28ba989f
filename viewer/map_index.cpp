#include "viewer/map_index.h"

namespace viewer {
namespace {

using platform::TextInput;

bool is_white_space(int byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
         byte == '\f';
}

void skip_white_space(TextInput& input) {
  while (is_white_space(input.peek())) input.get();
}

// Reads the word at the input's position into `word`, keeping at most
// `limit` characters; a NUL ends the kept text, as it ends a C string.
// The white space character that ends the word is taken with it. False,
// with `word` unchanged, when the input holds no further word.
bool read_word(TextInput& input, std::size_t limit, std::string& word) {
  skip_white_space(input);
  int byte = input.get();
  if (byte == TextInput::kEnd) return false;
  word.clear();
  bool ended = false;
  do {
    if (byte == 0) ended = true;
    if (!ended && word.size() < limit) word.push_back(static_cast<char>(byte));
    byte = input.get();
  } while (byte != TextInput::kEnd && !is_white_space(byte));
  return true;
}

}  // namespace

bool read_record(TextInput& input, std::string& name, std::string& path) {
  if (!read_word(input, kNameLimit, name)) return false;
  if (!read_word(input, kPathLimit, path)) path.clear();
  skip_white_space(input);
  return true;
}

bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

void build_index(Viewer& viewer) {
  TextInput& input = *viewer.map_input;
  std::string name;
  std::string path;

  input.rewind();
  long count = 0;
  while (!input.at_end()) {
    if (read_record(input, name, path) && !ends_with_separator(name)) ++count;
  }
  if (count == 0 || count > kMaxEntries) {
    viewer.platform.console.give_back();
    viewer.platform.err.write("Too many file entries.\n");
    viewer.platform.process.exit(3);
  }
  viewer.entry_count = static_cast<std::uint16_t>(count);
  viewer.entry_offsets.assign(viewer.entry_count, 0);

  input.rewind();
  std::uint16_t stored = 0;
  while (!input.at_end() && stored < viewer.entry_count) {
    std::int32_t offset = input.tell();
    if (read_record(input, name, path) && !ends_with_separator(name)) {
      viewer.entry_offsets[stored++] = static_cast<std::uint32_t>(offset);
    }
  }
}

void read_entry(Viewer& viewer, std::uint16_t entry) {
  if (entry >= viewer.entry_count) return;
  viewer.map_input->seek(static_cast<std::int32_t>(viewer.entry_offsets[entry]));
  read_record(*viewer.map_input, viewer.entry_name, viewer.entry_path);
}

}  // namespace viewer
