// Texts that may be longer than their place on the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace viewer {

// `text` when it fits in `width` cells; otherwise its first width - 1
// characters and '>' in the last cell, so that the cut shows.
std::string cut_to_width(std::string_view text, std::size_t width);

// `text` when it fits in `width` cells; otherwise '<' and its last
// width - 1 characters.
std::string tail_to_width(std::string_view text, std::size_t width);

}  // namespace viewer
