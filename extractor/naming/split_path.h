// Member names taken apart at their separators, viewed in place.
#pragma once

#include <string_view>

namespace kippa {

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// Parts of a member name.
struct SplitPath {
  std::string_view drive_part;      // up to and including the first colon
  std::string_view directory_part;  // up to and including the last separator
};

// Splits a member name into its drive part and directory part.
SplitPath split_path(std::string_view name);

// Calls `visit` with each non-empty run between separators, in order.
template <typename Visit>
void for_each_component(std::string_view path, Visit visit) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start) visit(path.substr(start, i - start));
  }
}

// The last non-empty run between separators of the whole name, drive part
// included; empty when the name has none.
std::string_view base_name(std::string_view name);

}  // namespace kippa
