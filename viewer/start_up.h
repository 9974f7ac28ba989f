// NOVIK's entry and end.
#pragma once

#include <string>
#include <vector>

#include "viewer/viewer.h"

namespace viewer {

// Runs NOVIK with the command-line arguments `arguments` (without the
// program name): the map file, the source directory (by default ".") and
// the apply command (by default $PAGER when it is set and not empty, else
// less when it is on the search path, else more). Ends the process through
// viewer.platform.process: status 1 for no argument or more than three,
// or a terminal that cannot address the cursor; 2 when the map file cannot
// be opened or is no file to read (a pipe, a device: the message says so),
// or the source directory is no directory; 3 before the screen is touched
// when the map is no map file (see reads_as_map), and from the browser
// when its index cannot be built; 0 after Esc, q or F10, 130 after Ctrl-C.
[[noreturn]] void run_novik(Viewer& viewer, const std::vector<std::string>& arguments);

}  // namespace viewer
