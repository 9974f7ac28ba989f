// The POSIX FileWriter, and the processors a program may use. main.cpp
// wires them to the program.
#pragma once

#include "platform/file_writer.h"

namespace platform {

// The writer; it holds no state, so one serves every thread.
FileWriter& posix_file_writer();

// The processors that this process may run on (its affinity mask), at
// least 1.
int usable_cores();

}  // namespace platform
