/*
 * Shows the map's file entries as a list with two detail rows and a status line, and acts on keys
 * until Esc. The loop in browse redraws what a BrowserState marks as stale, waits for a key, and
 * lets the movement and search functions change that state. The entry text is not held in the
 * state: read_entry loads one record at a time into the Viewer, and the drawing functions and
 * apply_to_entry share it. The index must be built before anything that reads or counts entries.
 */
#include "viewer/browser.h"

#include <algorithm>
#include <string>

#include "viewer/command.h"
#include "viewer/map_index.h"
#include "viewer/screen_text.h"

namespace viewer {
namespace {

constexpr char kStatusText[] = "NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye";
constexpr char kPrompt[] = "Enter DOS Commands while applying :";
constexpr int kDetailPathRow = 21;
constexpr int kDetailNameRow = 22;
constexpr int kStatusRow = 25;
// The opening bracket stands in column 70, the command in 71 to 78 and the closing bracket in 79,
// so column 80 stays free.
constexpr int kCommandColumn = 70;
// Places of the texts that can be longer than the layout allows.
constexpr std::size_t kListNameWidth = 70;
constexpr int kNumberWidth = 5;
constexpr std::size_t kCommandWidth = 8;
constexpr std::size_t kRowWidth = platform::Console::kColumns;

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kSearch = '/';
constexpr int kSearchAgain = 'n';
constexpr char kSearchPrompt[] = "/";

// Moves the cursor to the next entry after it whose archive path holds
// the search text, or says on row 25 that none does.
void search(Viewer& viewer, BrowserState& state) {
  const std::size_t count = viewer.entry_count;
  // The search starts after the cursor and wraps: with 5 entries and the cursor on 4 it starts at
  // 0. The cursor's own entry comes last, so a sole match is found again.
  std::size_t found = find_entry(viewer, (state.cursor_entry + 1) % count, state.search_text);
  if (found == kNoEntry) {
    platform::Console& console = viewer.platform.console;
    console.move_to(1, kStatusRow);
    console.write(cut_to_width("Not found: " + state.search_text, kRowWidth - 1, console));
    console.clear_to_end_of_row();
    // Tells browse to put the status line back after the next key.
    state.status_replaced = true;
    return;
  }
  move_to_entry(state, found, count);
}

}  // namespace

platform::Console::RowPlan screen_row_plan() {
  platform::Console::RowPlan plan;
  plan.window_first = 1;
  plan.window_last = page_size;
  plan.kept_first = {kStatusRow, kDetailNameRow, kDetailPathRow};
  plan.kept_last = {23, 24};
  return plan;
}

// Every branch keeps the cursor within the page, top_entry <= cursor_entry < top_entry + p, and
// the page within the list. draw_detail relies on this to turn the cursor into a screen row. An
// empty list would make n - 1 wrap around.
void move_cursor(BrowserState& state, int scan_code, std::size_t entry_count) {
  const std::size_t n = entry_count;
  const std::size_t p = page_size;
  switch (scan_code) {
    case platform::kHome:
      state.cursor_entry = 0;
      if (state.top_entry != 0) {
        state.top_entry = 0;
        state.redraw_list = true;
      }
      break;
    case platform::kUp:
      if (state.cursor_entry == 0) {
        state.cursor_entry = n - 1;
        // With 50 entries, Up on the first one gives cursor 49 and top 30. A list of one page or
        // less keeps top 0, as n - p must not go below zero.
        if (n > p) state.top_entry = n - p;
        state.redraw_list = true;
      } else {
        --state.cursor_entry;
        if (state.cursor_entry < state.top_entry) {
          --state.top_entry;
          state.redraw_list = true;
        }
      }
      break;
    case platform::kPageUp:
      // Less than a page above the cursor leaves everything as it is. Otherwise both move: cursor
      // 25 and top 10 become 5 and 0.
      if (state.cursor_entry < p) break;
      state.top_entry = state.top_entry >= p ? state.top_entry - p : 0;
      state.cursor_entry = state.cursor_entry - p;
      state.redraw_list = true;
      break;
    case platform::kEnd:
      if (n > p && state.top_entry != n - p) {
        state.top_entry = n - p;
        state.redraw_list = true;
      }
      state.cursor_entry = n - 1;
      break;
    case platform::kDown:
      if (state.cursor_entry == n - 1) {
        state.cursor_entry = 0;
        state.top_entry = 0;
        state.redraw_list = true;
      } else {
        ++state.cursor_entry;
        if (state.cursor_entry >= state.top_entry + p) {
          ++state.top_entry;
          state.redraw_list = true;
        }
      }
      break;
    case platform::kPageDown:
      if (n < p) break;
      if (state.cursor_entry + p < n) {
        state.top_entry = state.top_entry + p;
        // With 50 entries, cursor 25 and top 20, the top would become 40 and is held at 30, while
        // the cursor goes to 45.
        if (state.top_entry + p > n) state.top_entry = n - p;
        state.cursor_entry = state.cursor_entry + p;
        state.redraw_list = true;
      } else if (state.top_entry != n - p) {
        // Less than a page follows the cursor, so only the list moves to its last page. The cursor
        // is at least n - p here and stays visible.
        state.top_entry = n - p;
        state.redraw_list = true;
      }
      break;
    default: break;
  }
}

void move_to_entry(BrowserState& state, std::size_t entry, std::size_t entry_count) {
  state.cursor_entry = entry;
  if (entry >= state.top_entry && entry < state.top_entry + page_size) return;
  // Of 50 entries, entry 25 becomes the top row, while entry 45 gives top 30 so that the last page
  // is full.
  state.top_entry = entry_count > page_size ? std::min(entry, entry_count - page_size) : 0;
  state.redraw_list = true;
}

void draw_status_line(Viewer& viewer) {
  platform::Console& console = viewer.platform.console;
  console.move_to(1, kStatusRow);
  console.write(kStatusText);
  console.clear_to_end_of_row();
  console.move_to(kCommandColumn, kStatusRow);
  console.write("[" +
                pad_to_width(cut_to_width(viewer.apply_command, kCommandWidth, console),
                             kCommandWidth, console) +
                "]");
  console.clear_to_end_of_row();
}

// The number column is 5 wide, or as wide as the highest number, the
// name column narrower by as much; one blank between them.
void draw_list(Viewer& viewer, std::size_t top_entry) {
  platform::Console& console = viewer.platform.console;
  // With 100000 entries the number takes 6 columns and the name 69, so the row keeps its width of
  // 76 with the blank.
  const int number_width =
      std::max(kNumberWidth, static_cast<int>(std::to_string(viewer.entry_count).size()));
  const std::size_t name_width =
      kListNameWidth - static_cast<std::size_t>(number_width - kNumberWidth);
  for (std::size_t row = 1; row <= page_size; ++row) {
    console.move_to(1, static_cast<int>(row));
    std::size_t entry = top_entry + row;  // the number shown, one more than the stored one
    if (entry > viewer.entry_count) {
      // Rows past the last entry are cleared, or text from an earlier screen would remain there.
      console.clear_to_end_of_row();
      continue;
    }
    read_entry(viewer, entry - 1);
    console.write(platform::format("%*zu ", number_width, entry) +
                  pad_to_width(shorten_to_width(viewer.entry_name, name_width, console), name_width,
                               console));
  }
}

void draw_detail(Viewer& viewer, std::size_t cursor_entry, std::size_t top_entry) {
  platform::Console& console = viewer.platform.console;
  // draw_list leaves the last row it read in the Viewer, so the cursor's record is read again
  // here. It then stays loaded for apply_to_entry, which takes entry_path from the Viewer.
  read_entry(viewer, cursor_entry);
  console.move_to(1, kDetailPathRow);
  console.write(shorten_to_width(viewer.source_dir + '\\' + viewer.entry_path, kRowWidth, console));
  console.clear_to_end_of_row();
  console.move_to(1, kDetailNameRow);
  console.write(shorten_to_width(viewer.entry_name, kRowWidth, console));
  console.clear_to_end_of_row();
  console.move_to(1, static_cast<int>(cursor_entry - top_entry + 1));
}

void browse(Viewer& viewer) {
  BrowserState state;
  viewer.platform.console.clear_screen();
  draw_status_line(viewer);
  // build_index may end the program when the map holds no file entry; past this point entry_count
  // is at least 1, as move_cursor and search need.
  build_index(viewer);
  platform::Keyboard& keyboard = viewer.platform.keyboard;
  while (!state.quit_requested) {
    if (state.redraw_list) {
      draw_list(viewer, state.top_entry);
      state.redraw_list = false;
    }
    draw_detail(viewer, state.cursor_entry, state.top_entry);
    int key = keyboard.read_key();
    // A replaced row 25 stays readable until a key arrives, and is restored before that key is
    // acted on.
    if (state.status_replaced) {
      draw_status_line(viewer);
      state.status_replaced = false;
    }
    // A key of 0 announces a second code, the scan code of an extended key such as an arrow or
    // Insert.
    if (key == 0) {
      int scan_code = keyboard.read_key();
      if (scan_code == platform::kInsert) {
        viewer.apply_command = prompt_command(viewer, kPrompt);
        draw_status_line(viewer);
      } else {
        move_cursor(state, scan_code, viewer.entry_count);
      }
    } else if (key == kEnter) {
      apply_to_entry(viewer);
      // apply_to_entry clears the screen, so the list and the status line must be drawn again; the
      // detail rows are redrawn on every pass.
      state.redraw_list = true;
      draw_status_line(viewer);
    } else if (key == kEsc) {
      state.quit_requested = true;
    } else if (key == kSearch) {
      std::optional<std::string> text = prompt_line(viewer, kSearchPrompt, true);
      // Restoring the row comes before the search, which may write its "Not found" message there.
      draw_status_line(viewer);
      // Enter on an empty line repeats the last search text, if there is one. Esc returns no text,
      // so nothing is searched and the old text is kept for the next search.
      if (text && !text->empty()) state.search_text = *text;
      if (text && !state.search_text.empty()) search(viewer, state);
    } else if (key == kSearchAgain && !state.search_text.empty()) {
      search(viewer, state);
    }
  }
}

}  // namespace viewer
