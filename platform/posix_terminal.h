// Between the POSIX console and the POSIX shell: how a command gets the
// terminal for the time it runs.
#pragma once

namespace platform {

// Puts the terminal back into the mode the program found it in, for a
// command to use; the full-screen view stays where it is. Does nothing
// when the console has not been opened.
void terminal_lend();

// Takes the terminal back after the command: the program's own mode, its
// screen and keys. The screen is left as the command left it.
void terminal_take_back();

}  // namespace platform
