// What the terminal's terminfo entry says, in the form the POSIX console
// needs it. Kept apart from posix_console.cpp because <term.h> defines
// macros with everyday names.
#pragma once

#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace platform {

struct TerminalStrings {
  std::string clear;         // clear the screen, cursor to the top left
  std::string clear_to_eol;  // clear to the end of the row
  std::string enter_screen;  // full-screen mode: alternate screen
  std::string exit_screen;
  std::string keypad_on;  // keys send the sequences listed in `keys`
  std::string keypad_off;
  std::string cursor_visible;
  std::string save_position;  // empty when the terminal cannot
  std::string restore_position;
  // The terminal's description can address the cursor; false when the
  // strings are the ANSI ones for want of such a description.
  bool addresses_cursor = false;
  // Writing the last column of the last row scrolls the screen.
  bool last_cell_scrolls = false;
  int columns = 0;  // 0 when the entry does not say
  int lines = 0;
  // The entry's own key sequences; empty without an entry.
  std::vector<KeySequence> keys;
};

// Reads the entry of $TERM for the terminal on `fd`. Without a usable
// entry (none, or one without cursor addressing) the strings are those of
// an ANSI terminal. Never fails.
TerminalStrings load_terminal_strings(int fd);

// The sequence that moves the cursor to `column`, `row`, both from 1.
std::string cursor_to(int column, int row);

}  // namespace platform
