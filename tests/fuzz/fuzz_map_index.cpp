// Fuzz target: the viewer's entry index and record reading on a fuzzed map
// file, read through the real map reader from a file on disk.
//
// The map's records are worked out here a second way, from the bytes: the
// text ends at the first Ctrl-Z that starts a line; each line is a record when it holds a
// word (a run of bytes other than blank, tab, carriage return, vertical
// tab and form feed). A line of one word, or of two with one white space
// character between them, is worked out here, each kept to its limit (256
// and 80) and to its first NUL; any other is taken apart by parse_line, on
// its own. A record whose archive path ends
// in a slash or backslash is a directory line. The index must find no
// file entry exactly when there is none, and read(i) must
// give the i-th file entry of that list, in any order of reads; a read
// of the entry count changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mapfile/map_line.h"
#include "platform/posix_console.h"
#include "viewer/map_index.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_map_index: %s\n", what.c_str());
  std::abort();
}

void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

bool white(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
         byte == '\f';
}

struct Record {
  std::string name;
  std::string path;
};

std::string kept(const std::string& word, std::size_t limit) {
  std::string text = word.substr(0, word.find('\0'));
  return text.substr(0, limit);
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (white(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// What a line of more words, or of more white space, was taken apart into: the whole
// text without a mapped path, or the archive path, one white space
// character and a mapped path with as many components as the archive
// path, which together are the text (when neither field was cut).
void check_split(const std::string& line, const viewer::Record& parsed) {
  std::size_t first = line.find_first_not_of(" \t\r\v\f");
  std::size_t last = line.find_last_not_of(" \t\r\v\f");
  const std::string text = line.substr(first, last - first + 1);
  if (parsed.path.empty() || text.find('\0') != std::string::npos ||
      parsed.name.size() >= viewer::kNameLimit || parsed.path.size() >= viewer::kPathLimit) {
    return;
  }
  check(text.size() == parsed.name.size() + 1 + parsed.path.size() &&
            text.compare(0, parsed.name.size(), parsed.name) == 0 &&
            white(static_cast<unsigned char>(text[parsed.name.size()])) &&
            text.compare(parsed.name.size() + 1, std::string::npos, parsed.path) == 0,
        "a split line is not its archive path, a blank and its mapped path: " + text);
  std::size_t components = 0;
  check(mapfile::reads_as_stored_path(parsed.path, components),
        "a split line's mapped path reads as none: " + parsed.path);
}

// True when the words of `line` stand one white space character apart.
bool one_gap(const std::string& line) {
  std::size_t first = line.find_first_not_of(" \t\r\v\f");
  std::size_t gap = line.find_first_of(" \t\r\v\f", first);
  return gap + 1 < line.size() && !white(static_cast<unsigned char>(line[gap + 1]));
}

std::vector<Record> file_entries(const std::uint8_t* data, std::size_t size) {
  std::vector<Record> entries;
  std::string line;
  auto take = [&] {
    std::vector<std::string> words = words_of(line);
    Record record;
    if (words.empty()) return;
    // A carriage return that ends the line is part of its line end.
    const bool whole = line.size() - (!line.empty() && line.back() == '\r') <= viewer::kLineLimit;
    if (whole && (words.size() == 1 || (words.size() == 2 && one_gap(line)))) {
      record.name = kept(words[0], viewer::kNameLimit);
      if (words.size() == 2) record.path = kept(words[1], viewer::kPathLimit);
    } else {
      viewer::Record parsed;
      check(viewer::parse_line(line.substr(0, viewer::kLineLimit + 1), whole, parsed),
            "a line with words gave no record");
      // Two words far apart that no split fits better stay the two words.
      const bool two_words = words.size() == 2 &&
                             parsed.name == kept(words[0], viewer::kNameLimit) &&
                             parsed.path == kept(words[1], viewer::kPathLimit);
      if (!two_words) check_split(line, parsed);
      record = {parsed.name, parsed.path};
    }
    if (!viewer::ends_with_separator(record.name)) entries.push_back(record);
  };
  for (std::size_t i = 0; i < size && !(data[i] == 26 && (i == 0 || data[i - 1] == '\n')); ++i) {
    if (data[i] == '\n') {
      take();
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  take();
  return entries;
}

// The map file that every input is written to; removed at the exit.
char map_path[] = "/tmp/novik-fuzz-XXXXXX";

const char* map_file() {
  static const bool made = [] {
    int fd = mkstemp(map_path);
    if (fd < 0) fail("mkstemp");
    close(fd);
    std::atexit([] { unlink(map_path); });
    return true;
  }();
  (void)made;
  return map_path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = map_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<Record> entries = file_entries(data, size);

  std::unique_ptr<platform::TextInput> input = platform::posix_text_files().open_text(path);
  check(input != nullptr, "cannot open the map");

  viewer::MapIndex index;
  const viewer::MapIndex::Built built = index.build(*input);
  if (built == viewer::MapIndex::Built::kNoFileEntry) {
    check(entries.empty(), "no file entry found among " + std::to_string(entries.size()));
    return 0;
  }
  check(built == viewer::MapIndex::Built::kEntries, "the index ran out of memory");
  check(!entries.empty(), "index built without a file entry");
  check(index.size() == entries.size(),
        "entry count " + std::to_string(index.size()) + ", want " + std::to_string(entries.size()));

  // Backwards, then a stride through: each read seeks on its own.
  const std::size_t count = entries.size();
  std::vector<std::size_t> order;
  for (std::size_t i = count; i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < count; i += 1 + count / 7) order.push_back(i);
  viewer::Record record;
  for (std::size_t i : order) {
    check(index.read(i, record), "entry " + std::to_string(i) + " read as changed");
    check(record.name == entries[i].name, "entry " + std::to_string(i) + " name \"" + record.name +
                                              "\", want \"" + entries[i].name + "\"");
    check(record.path == entries[i].path, "entry " + std::to_string(i) + " path \"" + record.path +
                                              "\", want \"" + entries[i].path + "\"");
  }
  const viewer::Record last = record;
  check(!index.read(count, record) && record.name == last.name && record.path == last.path,
        "the read of the entry count changed the record");
  check(!index.changed(), "the map read as changed");
  return 0;
}
