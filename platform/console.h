// The text console of 80 columns and 25 rows that the viewer draws on.
//
// Abstract so that tests can replace it. Columns and rows count from 1;
// column 1, row 1 is the top left corner. Text that would pass column 80
// is not shown: the console never wraps or scrolls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // Which rows of the screen a terminal with fewer than kRows rows shows,
  // a decision of the program that draws them. The rows of `kept_first`
  // get a terminal row first, one by one in their order; then rows
  // `window_first` to `window_last` get as many as are left, and are shown
  // through a window that follows the cursor; then come the rows of
  // `kept_last`. A row named nowhere is never shown. The rows shown stand
  // on the terminal in the order they have on the screen. By default every
  // row is in the window.
  struct RowPlan {
    int window_first = 1;
    int window_last = kRows;
    std::vector<int> kept_first;
    std::vector<int> kept_last;
  };

  virtual ~Console() = default;

  // Clears the whole screen; the cursor goes to column 1, row 1.
  virtual void clear_screen() = 0;

  // Moves the cursor to `column`, `row`.
  virtual void move_to(int column, int row) = 0;

  // Writes `text` at the cursor, which moves on past it, unit by unit as
  // first_unit (text_cells.h) takes it apart: printable ASCII and the
  // characters for which char_width() gives a width are shown as
  // themselves, every other byte as '?' in one cell. A character of two
  // cells that would pass column 80 is shown as a blank.
  virtual void write(std::string_view text) = 0;

  // The cells that `character`, not ASCII, takes when shown as itself: 1
  // or 2, or 0 for one that joins the character before it; -1 when the
  // console shows each of its bytes as '?' instead (the terminal does not
  // take UTF-8, or the character is a control character or not
  // printable). Printable ASCII always takes one cell.
  virtual int char_width(char32_t character) {
    (void)character;
    return -1;
  }

  // Clears from the cursor to the end of its row; the cursor stays.
  virtual void clear_to_end_of_row() = 0;

  // When the console is a terminal that cannot address the cursor ($TERM
  // unset, "dumb", or a type whose description has no cursor addressing):
  // $TERM as it stands, empty when unset. Nothing otherwise, also when no
  // terminal is there and the console draws on standard output. Takes
  // nothing of the terminal.
  virtual std::optional<std::string> unaddressable_terminal() { return std::nullopt; }

  // Gives the terminal back in the state the program found it (its own
  // screen, its modes), for good or until the next call of any of the
  // operations above, which takes it again.
  virtual void give_back() = 0;
};

}  // namespace platform
