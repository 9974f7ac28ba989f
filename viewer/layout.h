// The places of the viewer's screen and the codes of the keys it acts
// on, for the browser, the prompts and the pause alike.
#pragma once

#include <cstddef>

#include "platform/console.h"

namespace viewer {

// Rows 1 to page_size are the list; the detail rows, the place of the
// cursor entry and the status line follow.
constexpr std::size_t page_size = 20;
constexpr int kDetailPathRow = 21;
constexpr int kDetailNameRow = 22;
// Under the detail rows: "entry N of M". Row 25 has no room for it
// beside the status text and the apply command.
constexpr int kPositionRow = 23;
constexpr int kBlankRow = 24;  // never written
constexpr int kStatusRow = 25;
constexpr int kCommandColumn = 70;
// Places of the texts that can be longer than the layout allows: a list
// row's number and archive path, the apply command in the status line.
constexpr int kNumberWidth = 5;
constexpr std::size_t kListNameWidth = 70;
constexpr std::size_t kCommandWidth = 8;
constexpr std::size_t kRowWidth = platform::Console::kColumns;
// The last column a prompt's echo uses: column 80 of the bottom row is
// left alone, so that a terminal that scrolls there never does.
constexpr int kLastEchoColumn = 79;

// Ordinary key codes. An extended key gives 0 and then its scan code
// (platform::ScanCode).
constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kEsc = 27;

}  // namespace viewer
