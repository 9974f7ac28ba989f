// The real platform on a POSIX host. main.cpp of each program wires these
// to the program; nothing else names them.
#pragma once

#include "platform/disk.h"
#include "platform/keyboard.h"
#include "platform/process.h"

#include <memory>

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. The
// first call of a program, before anything else is opened.
void open_missing_standard_streams();

// From now on an allocation that fails anywhere writes `message` on the
// error stream and ends the process with `status`, allocating nothing;
// the exit hooks run first.
void end_when_memory_runs_out(const char* message, int status);

FileSystem& posix_file_system();

// A file system of its own, whose current directory starts at the
// process's working directory; its handles are closed when it goes.
std::unique_ptr<FileSystem> make_posix_file_system();

// Polls the controlling terminal (/dev/tty), never standard input, in a
// mode where any single key counts. Without a terminal no key is ever
// waiting. SIGINT, SIGTERM and SIGHUP count as a key press; a second one
// ends the process at once. The terminal's mode is restored on every exit.
Keyboard& posix_poll_keyboard();

Process& posix_process();

// Standard output and error. Writing to the error stream first flushes the
// output stream, so that the two keep their order on a shared terminal.
OutputStream& standard_output();
OutputStream& standard_error();

// Registers `restore` to run before every process exit: the normal end,
// both failure exits and a fatal signal. `restore` must be
// async-signal-safe (tcsetattr, write). At most a few registrations.
void at_every_exit(void (*restore)());

}  // namespace platform
