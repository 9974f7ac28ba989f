#include "mapfile/map_line.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "mapfile/dos_names.h"
#include "mapfile/mapped_name.h"

namespace mapfile {
namespace {

// The extractor writes mapped paths of at most 255 characters.
constexpr std::size_t kMostMappedPath = 512;

constexpr std::array<bool, 256> white_space_table() {
  std::array<bool, 256> table = {};
  for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) table[c] = true;
  return table;
}

constexpr std::array<bool, 256> kWhiteSpace = white_space_table();

bool is_white_space(char byte) { return kWhiteSpace[static_cast<unsigned char>(byte)]; }

bool is_separator(char byte) { return byte == '/' || byte == '\\'; }

// What the mapped path `path` shows of its last component: the kept
// characters before its full stop and the hexadecimal number after it (one
// past 16 bits when that is no number of at most four digits).
struct ShownName {
  std::string_view kept;
  std::uint32_t checksum = 0x10000;
};

// The last component of a mapped path, a directory's too.
std::string_view last_component(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  const std::size_t separator = path.rfind('\\');
  return path.substr(separator == std::string_view::npos ? 0 : separator + 1);
}

ShownName shown_name(std::string_view path) {
  path = last_component(path);
  ShownName shown;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return shown;
  shown.kept = path.substr(0, dot);
  std::string_view digits = path.substr(dot + 1);
  if (digits.empty() || digits.size() > 4) return shown;
  shown.checksum = 0;
  for (char c : digits) {
    shown.checksum =
        shown.checksum * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return shown;
}

// An archive path as the extractor maps it, taken in one character at a
// time. Its directories are the non-empty runs between separators after
// the drive part (which ends at the first colon), less the last run; its
// base name is the last run of the whole path, drive part included, and
// ends in the mapped name: the first 8 characters that a mapped name
// keeps, a full stop and the name checksum (the 16-bit sum of its bytes
// taken as signed). A directory line's last run is mapped the same way,
// perhaps to fewer kept characters.
struct ArchiveComponents {
  std::size_t runs = 0;  // after the drive part
  bool in_run = false;
  bool past_drive = false;
  // Of the last run of the whole path, which a separator ends but does
  // not clear.
  bool in_last = false;
  std::uint16_t last_checksum = 0;
  std::array<char, kMostKept> last_kept = {};
  std::size_t last_kept_size = 0;
  // The last run as it stands, while it is no longer than a short name.
  static constexpr std::size_t kMostShort = 12;
  std::array<char, kMostShort> last_whole = {};
  std::size_t last_whole_size = 0;

  void take(char c) {
    if (is_separator(c)) {
      in_run = false;
      in_last = false;
      return;
    }
    if (!in_last) {
      in_last = true;
      last_checksum = 0;
      last_kept_size = 0;
      last_whole_size = 0;
    }
    if (last_whole_size <= kMostShort) {
      if (last_whole_size < kMostShort) last_whole[last_whole_size] = c;
      ++last_whole_size;
    }
    last_checksum = static_cast<std::uint16_t>(last_checksum + static_cast<std::int8_t>(c));
    if (last_kept_size < kMostKept && !is_dropped(c)) {
      last_kept[last_kept_size++] = c;
    }
    if (!past_drive && c == ':') {
      past_drive = true;
      runs = 0;
      in_run = false;
    } else if (!in_run) {
      in_run = true;
      ++runs;
    }
  }

  // The number of components of the mapped path: the directories and the
  // base name, or for a path of no run after its drive part, the one
  // component that stands for it.
  std::size_t count() const { return runs == 0 ? 1 : runs; }

  // How well `shown`, the last component of a mapped path, fits the last
  // run: 2 for its checksum, 2 more for its kept characters, or 1 for a
  // start of them as a shorter directory limit keeps.
  // A name kept as it stands fits best (5), as does a variant of it, and
  // a variant of the kept characters fits as they do.
  int fit(const ShownName& shown, std::string_view component) const {
    if (last_whole_size <= kMostShort && is_short_name(component)) {
      // The base name kept as it stands, or a variant of it.
      const std::string_view whole(last_whole.data(), last_whole_size);
      if (component == whole) return 5;
      const std::size_t stop = std::min(whole.find('.'), whole.size());
      const std::size_t component_stop = std::min(component.find('.'), component.size());
      if (is_short_name(whole) && component.substr(component_stop) == whole.substr(stop) &&
          is_variant_of(component, whole.substr(0, stop))) {
        return 5;
      }
    }
    std::string_view kept(last_kept.data(), last_kept_size);
    int score = shown.checksum == last_checksum ? 2 : 0;
    if (shown.kept == kept || (is_variant_of(shown.kept, kept) && score == 2)) {
      score += 2;
    } else if (!shown.kept.empty() && kept.starts_with(shown.kept)) {
      score += 1;
    }
    return score;
  }
};

// Where the line is split into archive path and mapped path: the index of
// the white space character between them, or npos. The archive path
// starts at `first`, after the white space that starts the line; the
// extractor wrote that white space as part of the name, a hand-made map
// may not have, so the mapped name may fit either. Of the blanks after
// which the rest reads as a mapped path with as many components, the one
// whose last component fits the archive path's best wins, of equals the
// first, or the last when `last_of_equals`. `fit` gets how well it fits
// (0: not at all). The mapped path is looked for in the last
// kMostMappedPath characters, so that the time a line takes stays linear in its length.
std::size_t split_point(std::string_view line, std::size_t first, bool last_of_equals,
                        int& chosen_fit) {
  std::size_t chosen = std::string_view::npos;
  chosen_fit = -1;
  if (line.size() < first + 3) return chosen;
  std::size_t blank =
      std::max(first + 1, line.size() > kMostMappedPath + 1 ? line.size() - kMostMappedPath - 1
                                                            : std::size_t{1});
  ArchiveComponents whole_line;
  ArchiveComponents name;
  const auto take = [&](std::size_t i) {
    whole_line.take(line[i]);
    if (i >= first) name.take(line[i]);
  };
  for (std::size_t i = 0; i < blank; ++i) take(i);
  for (; blank + 1 < line.size(); take(blank++)) {
    if (!is_white_space(line[blank])) continue;
    std::string_view path = line.substr(blank + 1);
    std::size_t mapped_count = 0;
    if (!reads_as_stored_path(path, mapped_count) || name.count() != mapped_count) continue;
    const ShownName shown = shown_name(path);
    const std::string_view last = last_component(path);
    const int fit = std::max(name.fit(shown, last), whole_line.fit(shown, last));
    // A last component that is no mapped name is taken only as the base
    // name kept as it stands.
    if (!reads_as_mapped_name(last) && fit < 5) continue;
    if (fit > chosen_fit || (last_of_equals && fit == chosen_fit)) {
      chosen = blank;
      chosen_fit = fit;
    }
  }
  return chosen;
}

}  // namespace

namespace {

bool reads_as_path(std::string_view text, std::size_t& components, bool short_names) {
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view drive = text.substr(0, colon);
    for (char c : drive) {
      if (is_separator(c) || is_white_space(c)) return false;
    }
    text.remove_prefix(colon + 1);
  }
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return false;
  components = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    if (!reads_as_mapped_name(component) && !(short_names && is_short_name(component))) {
      return false;
    }
    ++components;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

}  // namespace

bool reads_as_mapped_path(std::string_view text, std::size_t& components) {
  return reads_as_path(text, components, false);
}

bool reads_as_stored_path(std::string_view text, std::size_t& components) {
  return reads_as_path(text, components, true);
}

bool split_line(std::string_view line, bool whole, SplitLine& split) {
  std::size_t end = line.size();
  while (end > 0 && is_white_space(line[end - 1])) --end;
  line = line.substr(0, end);
  std::size_t first = 0;
  while (first < line.size() && is_white_space(line[first])) ++first;
  if (first == line.size()) return false;

  std::size_t words = 0;
  std::size_t second_start = 0;
  std::size_t first_end = 0;
  for (std::size_t i = first; i < line.size() && words < 3; ++i) {
    if (is_white_space(line[i])) continue;
    if (i == first || is_white_space(line[i - 1])) {
      ++words;
      if (words == 2) second_start = i;
    }
    if (words == 1) first_end = i + 1;
  }
  // Two words with more than one white space character between them may
  // be an archive path that ends in a blank, or a mapped path that starts
  // with one: they are split as a longer line is where a split fits the
  // name better than the split before the second word.
  std::size_t blank = std::string_view::npos;
  if (whole && (words > 2 || (words == 2 && second_start - first_end > 1))) {
    int fit = 0;
    blank = split_point(line, first, words == 2, fit);
    if (words == 2 && fit == 0) blank = std::string_view::npos;
  }
  if (blank == std::string_view::npos && words == 2 && whole) {
    split.name = line.substr(first, first_end - first);
    split.path = line.substr(second_start);
  } else if (blank == std::string_view::npos) {
    split.name = line.substr(first);
    split.path = std::string_view();
  } else {
    split.name = line.substr(first, blank - first);
    split.path = line.substr(blank + 1);
  }
  return true;
}

void form_line(std::string& line, std::string_view name, std::string_view mapped_path) {
  line.assign(name).append(" ").append(mapped_path).append("\n");
}

std::size_t file_bytes(std::string_view text) {
  std::size_t bytes = text.size();
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    bytes += kLineEnd.size() - 1;
  }
  return bytes;
}

std::string file_form(std::string_view text) {
  std::string bytes;
  bytes.reserve(file_bytes(text));
  for (char c : text) {
    if (c == '\n') {
      bytes += kLineEnd;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::string text_of_file_form(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes.substr(at, kLineEnd.size()) == kLineEnd) {
      text += '\n';
      at += kLineEnd.size() - 1;
    } else {
      text += bytes[at];
    }
  }
  return text;
}

SplitLine split_formed_line(std::string_view line, std::size_t name_length) {
  SplitLine split;
  split.name = line.substr(0, name_length);
  std::string_view path = line.substr(split.name.size());
  if (!path.empty()) path.remove_prefix(1);
  if (!path.empty() && path.back() == '\n') path.remove_suffix(1);
  split.path = path;
  return split;
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

}  // namespace mapfile
