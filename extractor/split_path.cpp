/*
 * Cuts a name at its first colon and its last slash of either kind, and finds its last component.
 */
#include "extractor/split_path.h"

namespace kippa {

SplitPath split_path(std::string_view name) {
  SplitPath split;
  std::string_view rest = name;
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    // The colon stays in the drive part: "C:\a\b" gives "C:", then "\a\" as directory part.
    split.drive_part = name.substr(0, colon + 1);
    rest = name.substr(colon + 1);
  }
  const std::size_t last = rest.find_last_of("\\/");
  if (last != std::string_view::npos) split.directory_part = rest.substr(0, last + 1);
  return split;
}

std::string_view base_name(std::string_view name) {
  std::string_view last;
  // Each run overwrites the one before; with no run, the result stays empty.
  for_each_component(name, [&](std::string_view run) { last = run; });
  return last;
}

}  // namespace kippa
