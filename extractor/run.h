// The entry of the extractor: the command line, the tests and opens, the
// member loop and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "extractor/extractor.h"

namespace kippa {

// Runs the extractor over the command line; returns the exit status of a
// normal end. Failures end the process through the platform.
int run_extractor(const Platform& platform, const std::vector<std::string>& args);

}  // namespace kippa
