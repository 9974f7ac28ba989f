// Texts that may be longer than their place on the screen, counted in the
// cells that the console shows them in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace viewer {

// `text` when it fits in `width` cells; otherwise its start and '>' in
// the last cell, so that the cut shows.
std::string cut_to_width(std::string_view text, std::size_t width, platform::Console& console);

// `text` when it fits in `width` cells; otherwise '<' and its end.
std::string tail_to_width(std::string_view text, std::size_t width, platform::Console& console);

// `text` when it fits in `width` cells; otherwise its start, "..." and
// its end, so that a path keeps its first directories and its file name.
// The end gets two thirds of the cells besides the marker, less what comes
// before its first separator ('/' or '\') when that is at most half of
// it; the start gets the rest, less what follows its last separator when
// that is at most half of it.
std::string shorten_to_width(std::string_view text, std::size_t width, platform::Console& console);

// `text` and as many blanks after it as fill `width` cells.
std::string pad_to_width(std::string text, std::size_t width, platform::Console& console);

}  // namespace viewer
