/*
 * Finds the parts of a name by scanning for separators, without copying: the views point into the
 * caller's text, which must outlive them.
 */
#include "extractor/naming/split_path.h"

namespace kippa {

SplitPath split_path(std::string_view name) {
  SplitPath split;
  std::string_view rest = name;
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    split.drive_part = name.substr(0, colon + 1);
    rest = name.substr(colon + 1);
  }
  // From the end: a name's directories are most of it.
  std::size_t end = rest.size();
  while (end > 0 && !is_separator(rest[end - 1])) --end;
  // "C:dir\file" gives "C:" and "dir\"; without a separator this part stays empty.
  if (end > 0) split.directory_part = rest.substr(0, end);
  return split;
}

std::string_view base_name(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && is_separator(name[end - 1])) --end;
  // Trailing separators are already skipped: "a/b//" has end 3 and start 2, giving "b".
  std::size_t start = end;
  while (start > 0 && !is_separator(name[start - 1])) --start;
  return name.substr(start, end - start);
}

}  // namespace kippa
