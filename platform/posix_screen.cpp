/*
 * Drawing changes the grid first and then adds to `out_` only what the terminal shows of that
 * change; take_output() hands the bytes over and starts afresh. layout() decides which grid rows
 * are shown, and send_cells() and place() turn grid places into terminal ones through
 * `physical_of_`. The terminal's cursor is tracked so that a needless move is not sent. Columns
 * and rows count from 1, so the grid is indexed with one less.
 */
#include "platform/posix_screen.h"

#include <algorithm>

#include "platform/text_cells.h"

namespace platform {
namespace {

// Gives 0 for a blank row. The empty second cell of a wide character counts as used.
int last_used_column(const std::array<std::string, Console::kColumns>& row) {
  int last = Console::kColumns;
  while (last > 0 && row[last - 1] == " ") --last;
  return last;
}

}  // namespace

PosixScreen::PosixScreen(const TerminalStrings& strings, const Console::RowPlan& plan,
                         Console& console)
    : strings_(strings), plan_(plan), console_(console), window_top_(plan.window_first) {
  for (auto& row : grid_) row.fill(" ");
  layout();
}

void PosixScreen::clear() {
  for (auto& row : grid_) row.fill(" ");
  // Comes before the clear, which would otherwise wipe the screen the command left.
  enter_screen_again();
  out_ += strings_.clear;
  physical_known_ = true;
  physical_column_ = physical_row_ = 1;
  column_ = row_ = 1;
  window_top_ = plan_.window_first;
  layout();
}

void PosixScreen::move_to(int column, int row) {
  // One past the last column is allowed: the cursor stands there after a full row.
  column_ = std::clamp(column, 1, kColumns + 1);
  row_ = row;
}

// Cell `column` of `row` is written anew: a character two cells wide
// that it is half of loses its other half too, which becomes a blank and
// is sent with the cells from `first` to `last`.
void PosixScreen::break_wide_character(int row, int column, int& first, int& last) {
  Row& cells = grid_[row - 1];
  // With a wide character in columns 5 and 6, writing column 6 blanks 5 and lowers `first` to 5;
  // writing column 5 blanks 6 and raises `last` to 6.
  if (cells[column - 1].empty() && column > 1) {
    cells[column - 2] = " ";
    first = std::min(first, column - 1);
  } else if (column < kColumns && cells[column].empty()) {
    cells[column] = " ";
    last = std::max(last, column + 1);
  }
}

void PosixScreen::write(std::string_view text) {
  if (row_ < 1 || row_ > kRows) return;
  Row& cells = grid_[row_ - 1];
  int first = column_;
  int last = column_ - 1;
  bool after_character = false;
  while (!text.empty() && column_ <= kColumns) {
    TextUnit unit = first_unit(text, console_, after_character);
    std::string_view bytes = text.substr(0, unit.size);
    text.remove_prefix(unit.size);
    after_character = unit.as_itself;
    if (unit.width == 0) {
      cells[column_ - 2].append(bytes);
      continue;
    }
    break_wide_character(row_, column_, first, last);
    if (unit.width == 2) {
      // A wide character does not fit in the last column: a blank takes its place and the rest of
      // the text is dropped.
      if (column_ == kColumns) {
        cells[column_ - 1] = " ";
        ++column_;
        break;
      }
      // The second cell may cut another wide character. Writing one at column 5 over one at 6 and
      // 7 blanks 7, so `last` becomes 7. This must precede the assignments, as it reads the old
      // cells.
      break_wide_character(row_, column_ + 1, first, last);
      cells[column_ - 1] = std::string(bytes);
      cells[column_] = "";
      column_ += 2;
    } else {
      cells[column_ - 1] = unit.as_itself ? std::string(bytes) : "?";
      ++column_;
    }
  }
  send_cells(row_, first, std::max(last, column_ - 1));
}

void PosixScreen::clear_to_end_of_row() {
  if (row_ < 1 || row_ > kRows || column_ > kColumns) return;
  int first = column_;
  int last = column_;
  break_wide_character(row_, column_, first, last);
  std::fill(grid_[row_ - 1].begin() + (column_ - 1), grid_[row_ - 1].end(), " ");
  // The clear starts at the cursor, so a blanked left half before it is sent by itself.
  if (first < column_) send_cells(row_, first, first);
  int physical = physical_of_[row_];
  if (physical == 0 || column_ > width_) return;
  place(column_, physical);
  if (!strings_.clear_to_eol.empty()) {
    out_ += strings_.clear_to_eol;
  } else {
    send_cells(row_, column_, kColumns);
  }
}

void PosixScreen::resize(int width, int height) {
  width_ = width;
  height_ = height;
  layout();
}

void PosixScreen::redraw() {
  enter_screen_again();
  out_ += strings_.clear;
  physical_known_ = true;
  physical_column_ = physical_row_ = 1;
  // The terminal is blank now, so trailing blanks need not be sent.
  for (int row = 1; row <= kRows; ++row) send_cells(row, 1, last_used_column(grid_[row - 1]));
}

void PosixScreen::command_ran() {
  screen_to_enter_ = true;
  rows_drawn_since_command_.clear();
  physical_known_ = false;
}

std::string PosixScreen::take_output() {
  if (in_window(row_) && window_rows_ > 0 &&
      (row_ < window_top_ || row_ >= window_top_ + window_rows_)) {
    layout();
    redraw_window_rows();
  }
  int physical = row_ >= 1 && row_ <= kRows ? physical_of_[row_] : 0;
  if (physical != 0) place(std::min(column_, width_), physical);
  std::string out;
  out.swap(out_);
  return out;
}

// Gives each row of the grid its row on the terminal, or none, as the
// plan says; the window holds the cursor's row when that is one of its.
void PosixScreen::layout() {
  // Rows are handed out by priority: `kept_first`, the window, then `kept_last`. With row 1 kept
  // first, a window of 2 to 24 and height 24, the window takes the 23 rows left and row 25 is not
  // shown.
  int slots = height_;
  bool kept[kRows + 1] = {};
  auto keep = [&](const std::vector<int>& rows) {
    for (int row : rows) {
      if (slots > 0 && row >= 1 && row <= kRows && !kept[row]) {
        kept[row] = true;
        --slots;
      }
    }
  };
  keep(plan_.kept_first);
  window_rows_ = std::min(slots, plan_.window_last - plan_.window_first + 1);
  slots -= window_rows_;
  keep(plan_.kept_last);
  if (window_rows_ > 0) {
    if (in_window(row_)) {
      // The window moves no further than needed: five rows from row 2 show 2 to 6, and a cursor on
      // row 9 moves the top to 5.
      if (row_ < window_top_) window_top_ = row_;
      if (row_ >= window_top_ + window_rows_) window_top_ = row_ - window_rows_ + 1;
    }
    window_top_ = std::clamp(window_top_, plan_.window_first, plan_.window_last - window_rows_ + 1);
  }
  physical_of_.fill(0);
  int physical = 1;
  for (int row = 1; row <= kRows; ++row) {
    bool shown_row =
        in_window(row) ? row >= window_top_ && row < window_top_ + window_rows_ : kept[row];
    if (shown_row) physical_of_[row] = physical++;
  }
}

// Sends cells `first` to `last` of grid row `row` to where that row is
// shown, cut at the terminal's width.
void PosixScreen::send_cells(int row, int first, int last) {
  int physical = physical_of_[row];
  if (physical == 0) return;
  last = std::min(last, width_);
  // Writing the bottom right cell would scroll such a terminal, so that cell is left out.
  if (physical == height_ && strings_.last_cell_scrolls && last == width_) --last;
  const Row& cells = grid_[row - 1];
  if (first > 1 && cells[first - 1].empty()) --first;
  if (first > last) return;
  place(first, physical);
  for (int column = first; column <= last; ++column) {
    const std::string& cell = cells[column - 1];
    if (cell.empty()) continue;
    bool wide = column < kColumns && cells[column].empty();
    // A wide character cut by the edge becomes a blank: at width 40, one in columns 40 and 41
    // sends a blank for 40.
    out_ += wide && column == last ? std::string(" ") : cell;
  }
  physical_column_ = last + 1;
  // Terminals differ in where the cursor stands after the last column, so the next place() must
  // send a move.
  if (physical_column_ > width_) physical_known_ = false;
}

void PosixScreen::enter_screen_again() {
  if (!screen_to_enter_) return;
  screen_to_enter_ = false;
  if (!strings_.restore_position.empty()) {
    if (!strings_.clear_to_eol.empty()) {
      // Wiping moves the cursor, so the command's position is restored only afterwards.
      for (int physical : rows_drawn_since_command_) {
        out_ += cursor_to(1, physical);
        out_ += strings_.clear_to_eol;
      }
    }
    out_ += strings_.restore_position;
  }
  out_ += strings_.enter_screen;
}

void PosixScreen::place(int column, int physical_row) {
  // Noted before the early return below, so that a row the cursor already stands on is wiped later
  // too.
  if (screen_to_enter_ &&
      std::find(rows_drawn_since_command_.begin(), rows_drawn_since_command_.end(), physical_row) ==
          rows_drawn_since_command_.end()) {
    rows_drawn_since_command_.push_back(physical_row);
  }
  if (physical_known_ && physical_column_ == column && physical_row_ == physical_row) return;
  out_ += cursor_to(column, physical_row);
  physical_known_ = true;
  physical_column_ = column;
  physical_row_ = physical_row;
}

// Unlike redraw(), this does not clear the terminal first, so old text of other grid rows still
// stands where these are drawn.
void PosixScreen::redraw_window_rows() {
  for (int row = window_top_; row < window_top_ + window_rows_; ++row) {
    int last = last_used_column(grid_[row - 1]);
    send_cells(row, 1, last);
    if (last < width_ && physical_of_[row] != 0) {
      place(last + 1, physical_of_[row]);
      out_ += strings_.clear_to_eol;
    }
  }
}

}  // namespace platform
