// The viewer's real platform on a POSIX host: the terminal as console and
// keyboard, the map file reader, /bin/sh and the environment. main.cpp of the viewer wires
// these to the program; nothing else names them.
#pragma once

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/text_input.h"

namespace platform {

// The controlling terminal (/dev/tty), described by terminfo for $TERM;
// without one, standard input and output with ANSI sequences. Opened on
// first use: the full-screen mode (alternate screen, no echo, keys one by
// one, Ctrl-C an ordinary key) starts then. It is given back on every
// exit, on every signal that ends the process, and on a stop (SIGTSTP),
// after which the continue takes it again and draws the screen anew.
//
// The 80x25 screen stands at the top left of a larger terminal; on one
// with fewer rows, the rows shown are those that `plan` keeps, and on one
// with fewer columns the right of each row is cut. A change of the window
// size redraws the screen. `plan` counts only at the first call.
Console& posix_console(const Console::RowPlan& plan);

// Keys from the same terminal, as the PC keyboard gives them: see
// KeyDecoder for the codes. When the terminal goes away (hang-up or end of
// input) the process ends as if hung up.
Keyboard& posix_console_keyboard();

// /bin/sh -c, run the way system() runs it: the caller waits, ignoring
// SIGINT and SIGQUIT; the command gets the terminal in the mode the
// program found it in. A signal that ends the program meanwhile ends the
// command too: SIGTERM to the program's process group when it leads one
// (the command and what it started are in it), else to the command's
// shell alone.
Shell& posix_shell();

// Files opened by their host path.
TextFiles& posix_text_files();

// The process's environment, $PATH and the file system's directories.
Environment& posix_environment();

}  // namespace platform
