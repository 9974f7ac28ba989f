// The real platform on a POSIX host. main.cpp of each program wires these
// to the program; nothing else names them.
#pragma once

#include "platform/character_classes.h"
#include "platform/disk.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/progress_line.h"
#include "platform/tree_files.h"

#include <memory>

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. The
// first call of a program, before anything else is opened.
void open_missing_standard_streams();

// From now on an allocation that fails anywhere writes `message` on the
// error stream and ends the process with `status`, allocating nothing;
// the exit hooks run first.
void end_when_memory_runs_out(const char* message, int status);

// Whether the locale's characters are UTF-8, as LC_ALL, LC_CTYPE or LANG
// (the first of them set) names it.
bool utf8_locale();

// Where the locale is UTF-8 (utf8_locale), the classes of its characters;
// null otherwise.
const CharacterClasses* posix_character_classes();

FileSystem& posix_file_system();

// A file system of its own, whose current directory starts at the
// process's working directory; its handles are closed when it goes.
std::unique_ptr<FileSystem> make_posix_file_system();

// Polls the controlling terminal (/dev/tty), never standard input, in a
// mode where any single key counts; what was typed before is discarded.
// The terminal is taken only in its foreground process group, and not
// when an output goes to a pipe that another process of the same job (a
// pager) may read; without it no key is ever waiting. It is given back on
// every exit and on a stop, and taken again on the continue in the
// foreground, always as posix_terminal_mode.h says.
//
// Made first, before the run, it also sets how signals end the process.
// SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or
// past the file-size limit fails (EPIPE, EFBIG) for the run to report.
// Every other signal that by default ends the process without a fault
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM sent by a process,
// ...) is an interrupt: the first counts as a key press and is
// interrupting_signal(); the second makes the platform's reads and writes
// fail at once (abort_requested()); the third runs the exit hooks and
// ends the process by that signal. A fault (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) runs the exit hooks and ends the
// process by its signal.
Keyboard& posix_poll_keyboard();

// The progress line on standard error's terminal (posix_progress.cpp).
ProgressLine& posix_progress_line();

Process& posix_process();

// Reads the tree under the process's working directory for an archive
// of it, and writes the archive.
TreeFiles& posix_tree_files();

// Standard output and error. Writing to the error stream first flushes the
// output stream, so that the two keep their order on a shared terminal.
OutputStream& standard_output();
OutputStream& standard_error();

// Registers `restore` to run before every process exit: the normal end,
// both failure exits and every signal that ends the process once the
// keyboard or the console is made. The hooks run once, the last
// registered first. `restore` must be async-signal-safe (tcsetattr,
// write). At most four registrations.
void at_every_exit(void (*restore)());

}  // namespace platform
