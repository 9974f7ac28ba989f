// The text of the progress line of a long run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/progress_line.h"

namespace kippa {

// "kippa: 38% of 1.3 GiB, 512.0 MiB read, 95.2 MiB/s, 0:09 left, 1234
// members" where the archive's size is known; the bytes read and their rate
// where only they are; the members and the time so far where neither is.
std::string progress_text(const platform::ProgressFigures& figures, std::int32_t members);

}  // namespace kippa
