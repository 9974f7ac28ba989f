// The viewer's 80x25 screen as the POSIX console draws it on a terminal
// of any size: a grid of the cells the program drew, the terminal row that
// each grid row is shown on, and the bytes that bring the terminal up to
// date. It reads no key and writes to no file: the console sends what
// take_output() gives.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/posix_terminfo.h"

namespace platform {

class PosixScreen {
 public:
  static constexpr int kColumns = Console::kColumns;
  static constexpr int kRows = Console::kRows;

  // `console` gives the width of each character (Console::char_width).
  PosixScreen(const TerminalStrings& strings, const Console::RowPlan& plan, Console& console);

  // The operations of Console, on the grid and the terminal alike.
  void clear();
  void move_to(int column, int row);
  void write(std::string_view text);
  void clear_to_end_of_row();

  // The terminal is `width` by `height` now; nothing is drawn.
  void resize(int width, int height);

  // Draws the whole grid again.
  void redraw();

  // The cursor's place on the terminal is no longer known: the terminal
  // was given back, or a command ran.
  void forget_cursor() { physical_known_ = false; }

  // A command has run on the terminal and its output stands on it: the
  // full screen is entered again only with the next clear, which first
  // wipes the rows drawn meanwhile (the pause) and puts the cursor back
  // where the command left it, so that a shell screen shown then keeps its
  // own text and place. Entering the alternate screen while it is shown
  // clears it on some terminals, hence the wait for that clear.
  void command_ran();

  // What is to be sent to the terminal, with the cursor placed last. When
  // the cursor stands on a row of the window that the window does not
  // show, the window moves to show it first.
  std::string take_output();

 private:
  void layout();
  bool in_window(int row) const { return row >= plan_.window_first && row <= plan_.window_last; }
  void send_cells(int row, int first, int last);
  void break_wide_character(int row, int column, int& first, int& last);
  void enter_screen_again();
  void place(int column, int physical_row);
  void redraw_window_rows();

  const TerminalStrings& strings_;
  Console::RowPlan plan_;
  Console& console_;
  // Each cell's bytes: one character, or "" for the second cell of a
  // character two cells wide.
  using Row = std::array<std::string, kColumns>;
  std::array<Row, kRows> grid_;
  int column_ = 1;
  int row_ = 1;
  int width_ = kColumns;
  int height_ = kRows;
  std::array<int, kRows + 1> physical_of_{};  // 0: not shown
  int window_top_ = 1;
  int window_rows_ = 0;
  bool physical_known_ = false;
  int physical_column_ = 1;
  int physical_row_ = 1;
  bool screen_to_enter_ = false;               // a command has run since the last clear
  std::vector<int> rows_drawn_since_command_;  // physical rows
  std::string out_;
};

}  // namespace platform
