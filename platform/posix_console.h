// The viewer's real platform on a POSIX host: the terminal as console and
// keyboard, the map file reader and /bin/sh. main.cpp of the viewer wires
// these to the program; nothing else names them.
#pragma once

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/text_input.h"

namespace platform {

// The controlling terminal (/dev/tty), described by terminfo for $TERM;
// without one, standard input and output with ANSI sequences. Opened on
// first use: the full-screen mode (alternate screen, no echo, keys one by
// one, Ctrl-C an ordinary key) starts then and is undone on every exit.
//
// The 80x25 screen stands at the top left of a larger terminal. On one
// with fewer rows, row 25 goes to the last row, rows 24 and 23 are dropped
// first, and then the list rows 1 to 20 are shown through a window that
// follows the cursor; on one with fewer columns the right of each row is
// cut. A change of the window size redraws the screen.
Console& posix_console();

// Keys from the same terminal, as the PC keyboard gives them. Cursor, page,
// Home, End, Ins, Del, function and numeric keypad keys, and Alt with a
// letter or digit, arrive as 0 followed by their scan code; sequences of
// other keys are dropped whole. A lone Esc arrives as 27 after a short wait
// (25 ms) for a sequence that does not come. Backspace arrives as 8 whether
// the terminal sends 8 or 127, Ctrl-C as 3. When the terminal goes away
// (hang-up or end of input) the process ends as if hung up.
Keyboard& posix_console_keyboard();

// /bin/sh -c, run the way system() runs it: the caller waits, ignoring
// SIGINT and SIGQUIT; the command gets the terminal in the mode the
// program found it in.
Shell& posix_shell();

// Files opened by their host path.
TextFiles& posix_text_files();

}  // namespace platform
