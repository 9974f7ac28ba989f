/*
 * Shows the map's entries as a list of 20 rows and lets keys move a cursor through it, search it
 * and apply a command to the entry under it. browse builds the index and then loops: it draws,
 * reads a key and lets act_on_key or act_on_scan_code change the BrowserState. The list is drawn
 * again only when redraw_list is set, the detail and position rows on every pass. Row 25 is shared
 * by the status line, the prompts and the Not found message, so the status line has to be redrawn
 * after the others.
 */
#include "viewer/browser.h"

#include <algorithm>
#include <optional>
#include <string>

#include "viewer/command.h"
#include "viewer/map_index.h"
#include "viewer/screen_text.h"
#include "viewer/search_text.h"

namespace viewer {
namespace {

constexpr char kStatusText[] = "NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye";
constexpr char kPrompt[] = "Enter DOS Commands while applying :";

// The status of an end by Ctrl-C: that of a process ended by SIGINT.
constexpr int kInterruptedStatus = 128 + 2;

// Ordinary keys that stand for an extended key, as in less and vi.
struct KeyAlias {
  int key;
  int scan_code;
};
constexpr KeyAlias kAliases[] = {
    {'j', platform::kDown},   {'k', platform::kUp},       {'g', platform::kHome},
    {'G', platform::kEnd},    {' ', platform::kPageDown}, {'b', platform::kPageUp},
    {'!', platform::kInsert},
};

// Moves the cursor to the next entry after it (before it when
// `backward`) whose archive path holds the search text, or says on row 25
// that none does.
void search(Viewer& viewer, BrowserState& state, bool backward) {
  const std::size_t count = viewer.index.size();
  std::size_t found = viewer.index.find(state.cursor_entry, SearchText(state.search_text),
                                        backward ? Direction::kBackward : Direction::kForward);
  if (found == kNoEntry) {
    platform::Console& console = viewer.platform.console;
    console.move_to(1, kStatusRow);
    // Cut to 79 columns so that column 80 of the bottom row stays unwritten. status_replaced then
    // has browse restore the status line at the next key.
    console.write(cut_to_width("Not found: " + state.search_text, kRowWidth - 1, console));
    console.clear_to_end_of_row();
    state.status_replaced = true;
    return;
  }
  move_to_entry(state, found, count);
}

// '/' or '?': asks for a text and searches for it in that direction. An
// empty text searches again for the last one; Esc or Ctrl-C searches for
// nothing.
void ask_and_search(Viewer& viewer, BrowserState& state, bool backward) {
  std::optional<std::string> text = prompt_command(viewer, backward ? "?" : "/");
  // The prompt has wiped row 25, so the status line comes back even after a cancel, and before the
  // search, which may put its own message there.
  draw_status_line(viewer);
  if (!text) return;
  if (!text->empty()) state.search_text = *text;
  if (state.search_text.empty()) return;
  state.search_backward = backward;
  search(viewer, state, backward);
}

// The terminal is given back before the message is written, so that the text does not land on the
// viewer's screen. The exit does not return, which is why the cases in build_index that call this
// need no break.
[[noreturn]] void refuse(Viewer& viewer, const std::string& message) {
  viewer.index = {};
  viewer.platform.console.give_back();
  viewer.platform.err.write(message);
  viewer.platform.process.exit(3);
}

// Indexes the map, or ends the run with status 3 over the status line.
void build_index(Viewer& viewer) {
  switch (viewer.index.build(*viewer.map_input)) {
    case MapIndex::Built::kEntries: return;
    case MapIndex::Built::kOutOfMemory: refuse(viewer, "Too many file entries.\n");
    case MapIndex::Built::kNoFileEntry:
      refuse(viewer, platform::format("novik: %s holds no file entry\n", viewer.map_path.c_str()));
  }
}

// The map changed under the viewer: it is indexed again and the list and
// the detail rows drawn anew, the cursor on the entry of its number or
// the last one. A map that now holds no file entry keeps the index it had,
// whose entries it no longer holds read as blank.
void reindex(Viewer& viewer, BrowserState& state) {
  MapIndex fresh;
  if (fresh.build(*viewer.map_input) != MapIndex::Built::kEntries) return;
  viewer.index = std::move(fresh);
  const std::size_t count = viewer.index.size();
  // With the cursor on 29, the top at 10 and 25 entries left, the cursor becomes 24 and the top 5,
  // so the last page shows. Taking 1 from count relies on kEntries meaning at least one entry.
  state.cursor_entry = std::min(state.cursor_entry, count - 1);
  state.top_entry = std::min(state.top_entry, count > page_size ? count - page_size : 0);
  if (state.cursor_entry < state.top_entry) state.top_entry = state.cursor_entry;
  if (state.cursor_entry >= state.top_entry + page_size) {
    state.top_entry = state.cursor_entry - page_size + 1;
  }
  state.redraw_list = true;
}

void quit(BrowserState& state, int status) {
  state.quit_requested = true;
  state.quit_status = status;
}

void act_on_scan_code(Viewer& viewer, BrowserState& state, int scan_code) {
  if (scan_code == platform::kInsert) {
    if (std::optional<std::string> command = prompt_command(viewer, kPrompt)) {
      viewer.apply_command = *command;
    }
    draw_status_line(viewer);
  } else if (scan_code == platform::kF10) {
    quit(state, 0);
  } else {
    move_cursor(state, scan_code, viewer.index.size());
  }
}

void act_on_key(Viewer& viewer, BrowserState& state, int key) {
  for (const KeyAlias& alias : kAliases) {
    if (alias.key == key) return act_on_scan_code(viewer, state, alias.scan_code);
  }
  switch (key) {
    case kEnter: {
      Record entry;
      viewer.index.read(state.cursor_entry, entry);
      apply_to_entry(viewer, entry);
      // apply_to_entry leaves a cleared screen, so the list and the status line must be asked for
      // here; the detail and position rows come with the next pass.
      state.redraw_list = true;
      draw_status_line(viewer);
      break;
    }
    case kEsc:
    case 'q': quit(state, 0); break;
    case kCtrlC: quit(state, kInterruptedStatus); break;
    case '/':
    case '?': ask_and_search(viewer, state, key == '?'); break;
    case 'n':
    case 'N':
      // N turns the stored direction round for this search alone. After '?', n gives true != false
      // and goes backward, N gives true != true and goes forward.
      if (!state.search_text.empty()) search(viewer, state, state.search_backward != (key == 'N'));
      break;
    default: break;
  }
}

}  // namespace

platform::Console::RowPlan screen_row_plan() {
  platform::Console::RowPlan plan;
  plan.window_first = 1;
  plan.window_last = page_size;
  plan.kept_first = {kStatusRow, kDetailNameRow, kDetailPathRow};
  plan.kept_last = {kPositionRow, kBlankRow};
  return plan;
}

// Expects and keeps top_entry <= cursor_entry < top_entry + page_size, both counted from 0. The
// subtractions are unsigned, so n - p is taken only where n is at least p, and n - 1 needs a list
// that is not empty. A step inside the window needs no new list, since draw_detail places the
// cursor.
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
      // With 50 entries, cursor 25 and top 20, the top would be 40 and is held at 30, while the
      // cursor goes to 45. A second PgDn finds no full page left and leaves both as they are.
      if (state.cursor_entry + p < n) {
        state.top_entry = state.top_entry + p;
        if (state.top_entry + p > n) state.top_entry = n - p;
        state.cursor_entry = state.cursor_entry + p;
        state.redraw_list = true;
      } else if (state.top_entry != n - p) {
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
  // Of 50 entries, entry 25 becomes the top row, but for entry 45 the top is held at 30 so that
  // the page stays full. With fewer than 20 entries the subtraction would wrap, hence the 0.
  state.top_entry = entry_count > page_size ? std::min(entry, entry_count - page_size) : 0;
  state.redraw_list = true;
}

void draw_status_line(Viewer& viewer) {
  platform::Console& console = viewer.platform.console;
  console.move_to(1, kStatusRow);
  console.write(kStatusText);
  console.clear_to_end_of_row();
  // The command is laid over the same row: a bracket, 8 columns and a bracket fill columns 70 to
  // 79 and leave 80 free.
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
  // With 123456 entries the number takes 6 columns and the name 69, so a row keeps its 76 columns.
  // The padding overwrites what the row showed before.
  const int number_width =
      std::max(kNumberWidth, static_cast<int>(std::to_string(viewer.index.size()).size()));
  const std::size_t name_width =
      kListNameWidth - static_cast<std::size_t>(number_width - kNumberWidth);
  for (std::size_t row = 1; row <= page_size; ++row) {
    console.move_to(1, static_cast<int>(row));
    std::size_t entry = top_entry + row;  // the number shown, one more than the stored one
    if (entry > viewer.index.size()) {
      console.clear_to_end_of_row();
      continue;
    }
    Record record;
    viewer.index.read(entry - 1, record);
    console.write(
        platform::format("%*zu ", number_width, entry) +
        pad_to_width(shorten_to_width(record.name, name_width, console), name_width, console));
  }
}

void draw_detail(Viewer& viewer, std::size_t cursor_entry, std::size_t top_entry) {
  platform::Console& console = viewer.platform.console;
  Record record;
  viewer.index.read(cursor_entry, record);
  console.move_to(1, kDetailPathRow);
  console.write(shorten_to_width(viewer.source_dir + '\\' + record.path, kRowWidth, console));
  console.clear_to_end_of_row();
  console.move_to(1, kDetailNameRow);
  console.write(shorten_to_width(record.name, kRowWidth, console));
  console.clear_to_end_of_row();
  // The console cursor marks the chosen row, so this move comes last: cursor 24 with top 10 rests
  // on row 15. browse draws the position row before the detail rows, which leaves the cursor here.
  console.move_to(1, static_cast<int>(cursor_entry - top_entry + 1));
}

void draw_position(Viewer& viewer, std::size_t cursor_entry) {
  platform::Console& console = viewer.platform.console;
  console.move_to(1, kPositionRow);
  console.write(platform::format("entry %zu of %zu", cursor_entry + 1, viewer.index.size()));
  console.clear_to_end_of_row();
}

int browse(Viewer& viewer) {
  BrowserState state;
  viewer.platform.console.clear_screen();
  draw_status_line(viewer);
  build_index(viewer);
  platform::Keyboard& keyboard = viewer.platform.keyboard;
  bool reread = false;  // since the last key
  while (!state.quit_requested) {
    if (state.redraw_list) {
      draw_list(viewer, state.top_entry);
      state.redraw_list = false;
    }
    draw_position(viewer, state.cursor_entry);
    draw_detail(viewer, state.cursor_entry, state.top_entry);
    // reread allows one new index between two keys. A map that keeps changing, or that can no
    // longer be indexed, could otherwise hold the loop here without a key being read.
    if (viewer.index.changed() && !reread) {
      reread = true;
      reindex(viewer, state);
      continue;
    }
    reread = false;
    int key = keyboard.read_key();
    // Restored before the key is acted on, so that a search started by this key can leave its own
    // message.
    if (state.status_replaced) {
      draw_status_line(viewer);
      state.status_replaced = false;
    }
    if (key == 0) {
      act_on_scan_code(viewer, state, keyboard.read_key());
    } else {
      act_on_key(viewer, state, key);
    }
  }
  return state.quit_status;
}

}  // namespace viewer
