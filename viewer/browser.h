// The browser: the list of file entries, the detail rows, the status line
// and the keys that move through them.
#pragma once

#include <cstddef>
#include <string>

#include "viewer/layout.h"
#include "viewer/viewer.h"

namespace viewer {

// The rows a terminal with fewer than 25 rows shows: the status line (row
// 25) first, then the detail rows (22 and 21), then as many list rows as
// fit, through a window that follows the cursor, and last rows 23 and 24,
// where the browser draws nothing.
platform::Console::RowPlan screen_row_plan();

struct BrowserState {
  std::size_t cursor_entry = 0;
  std::size_t top_entry = 0;
  bool redraw_list = true;
  bool quit_requested = false;
  int quit_status = 0;           // the exit status once quit_requested is set
  std::string search_text;       // the text of the last search
  bool search_backward = false;  // the direction of the last search
  bool status_replaced = false;  // row 25 says something until the next key
};

// Applies the movement rule of `scan_code` (Home, Up, PgUp, End, Down,
// PgDn) to `state` for a list of `entry_count` entries, at least 1. Other
// codes change nothing.
void move_cursor(BrowserState& state, int scan_code, std::size_t entry_count);

// Puts the cursor on `entry`; a list that does not show it then starts
// there, or shows the last page when fewer than page_size entries follow.
void move_to_entry(BrowserState& state, std::size_t entry, std::size_t entry_count);

void draw_status_line(Viewer& viewer);
void draw_list(Viewer& viewer, std::size_t top_entry);
void draw_detail(Viewer& viewer, std::size_t cursor_entry, std::size_t top_entry);

// "entry N of M" on its row, for the cursor entry.
void draw_position(Viewer& viewer, std::size_t cursor_entry);

// Builds the index, then shows the entries and acts on keys until one
// ends the run: Esc, q or F10 (the result is 0) or Ctrl-C (130, as a
// shell counts an end by SIGINT).
int browse(Viewer& viewer);

}  // namespace viewer
