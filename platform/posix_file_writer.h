// The POSIX FileWriter, and the pieces of it that the rest of the POSIX
// platform shares: the rule by which a member's file is made anew, and the
// conversion of DOS time words. main.cpp wires the writer to the program.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/file_writer.h"

namespace platform {

// The writer; it holds no state, so one serves every thread.
FileWriter& posix_file_writer();

// Creates `name` in `directory` for writing, anew: O_CREAT | O_EXCL |
// O_NOFOLLOW, so that no entry standing there is opened. When one stands
// there and `replace` is set, a regular file is unlinked and the name made
// again; anything else (a symbolic link, a directory, a FIFO, a device, a
// socket) is refused with EEXIST, or EISDIR for a directory, and left as it
// is. The descriptor, or -1 with errno set.
int create_anew(int directory, const char* name, bool replace);

// The host time of DOS packed time and date words taken as universal time.
struct timespec dos_timespec(std::uint16_t time_word, std::uint16_t date_word);

// The processors that this process may run on (its affinity mask), at
// least 1.
int usable_cores();

}  // namespace platform
