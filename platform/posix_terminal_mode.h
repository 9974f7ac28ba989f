// The controlling terminal's mode, held in one place for both programs:
// the extractor's keyboard and the viewer's console take it through here,
// and every way the process ends or stops gives it back through here.
//
// The terminal is given back only as it was found: the mode saved when it
// was taken is set again only while the terminal still has the mode this
// program set and this program is in its foreground process group. A
// pager or a shell that set a mode of its own since keeps it. A stop
// (SIGTSTP) gives the terminal back before the process really stops; the
// continue (SIGCONT) takes it again, in the foreground only, saving the
// mode that the shell has then.
#pragma once

#include <termios.h>

#include <string>

namespace platform {

struct TerminalSetup {
  int in_fd = -1;   // the terminal's mode is that of in_fd
  int out_fd = -1;  // where `enter` and `leave` go
  // Turns the mode found into the program's own.
  void (*make_mode)(termios& mode) = nullptr;
  std::string enter;  // written once the mode is taken: the viewer's screen
  std::string leave;  // written before the mode is given back
  // Take the terminal at first only in the foreground process group; in
  // the background the program then goes on without it. Otherwise a
  // program in the background stops when it takes it, as the system
  // stops a background job that changes the terminal's mode.
  bool foreground_only = false;
};

// Sets up the terminal once, registers the giving back with at_every_exit
// and handles SIGTSTP and SIGCONT; takes nothing yet.
void terminal_open(const TerminalSetup& setup);

// Whether the keys typed before a take are still read after it.
enum class TypedAhead { kKept, kDiscarded };

// Takes the terminal: saves its mode, sets the program's own and writes
// `enter`. True when the program holds it now. When it cannot take it (in
// the background with foreground_only), a continue in the foreground takes
// it, as does a later call in the foreground. kDiscarded drops the input
// not yet read as the mode is set, and only in this call: a take that a
// continue or a later call makes keeps it.
bool terminal_take(TypedAhead typed_ahead = TypedAhead::kKept);

// Gives the terminal back for good, or until the next terminal_take():
// writes `leave` and restores the saved mode. Async-signal-safe.
void terminal_give_back();

// For a command that runs meanwhile: writes `bytes` and restores the saved
// mode, leaving the screen entered. Only while the terminal is held.
void terminal_lend(const std::string& bytes);

// After the command: sets the program's mode again and writes `bytes`.
// False, doing nothing, when the terminal was not lent.
bool terminal_take_back(const std::string& bytes);

// True while the program's own mode is set.
bool terminal_held();

// True once after a continue took the terminal again, so that the screen
// can be drawn anew.
bool terminal_continued();

}  // namespace platform
