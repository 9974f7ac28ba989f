// NOVIK's entry and end.
#pragma once

#include <string>
#include <vector>

#include "viewer/viewer.h"

namespace viewer {

// Runs NOVIK with the command-line arguments `arguments` (without the
// program name) and ends the process through viewer.platform.process:
// status 1 for a wrong number of arguments or a terminal that cannot
// address the cursor, 2 when the map file cannot be
// opened or is no file to read (a pipe, a device: the message says so), 3
// when its index cannot be built; 0 after Esc, q or F10, 130 after
// Ctrl-C.
[[noreturn]] void run_novik(Viewer& viewer, const std::vector<std::string>& arguments);

}  // namespace viewer
