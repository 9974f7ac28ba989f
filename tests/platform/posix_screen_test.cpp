/*
 * Checks the exact bytes that PosixScreen sends when two-cell characters are written, overwritten
 * or cut off. sent() prepares a cleared 80 by 25 screen, throws away that output and returns what
 * the drawing adds. A case that calls take_output() midway drops its first drawing too, so just
 * the later change is compared.
 */
#include "platform/posix_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

// Widths as a UTF-8 terminal gives them: CJK two cells, the rest one.
class Utf8Widths final : public Console {
 public:
  void clear_screen() override {}
  void move_to(int, int) override {}
  void write(std::string_view) override {}
  void clear_to_end_of_row() override {}
  void give_back() override {}
  int char_width(char32_t c) override { return c >= 0x3000 && c <= 0x9FFF ? 2 : 1; }
};

// Readable markers, so that a clear stands out from the cursor moves in the expected text.
TerminalStrings ansi() {
  TerminalStrings strings;
  strings.clear = "<clear>";
  strings.clear_to_eol = "<el>";
  return strings;
}

const std::string kWide = "\xe6\x97\xa5";  // U+65E5, two cells

// What the screen sends for `draw` after a cleared screen (the cursor at
// the top left), the cursor placed last where the program left it.
template <typename Draw>
std::string sent(Draw draw) {
  TerminalStrings strings = ansi();
  Utf8Widths widths;
  PosixScreen screen(strings, Console::RowPlan{}, widths);
  screen.resize(80, 25);
  screen.clear();
  // The output of the opening clear would otherwise stand before each expected string.
  screen.take_output();
  draw(screen);
  return screen.take_output();
}

// With a wide character in columns 1 and 2, writing x at 2 sends a move to 1, a blank and x.
// Writing x at 1 sends x and a blank, then a move back to 2, where the program's cursor belongs.
// At column 80 a wide character has no second cell, so a blank goes out and the cursor returns to
// 80.
TEST(PosixScreen, DrawsWideCharactersInTwoCells) {
  struct Case {
    const char* name;
    // Each drawing lambda has its own type, so a captureless wrapper turns it into a plain
    // function pointer for the table.
    std::string (*run)();
    std::string want;
  } cases[] = {
      {"a wide character, then the cell after its second",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(1, 1);
           s.write(kWide + "x");
         });
       },
       kWide + "x"},
      {"one that would pass column 80 is a blank",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(80, 2);
           s.write(kWide);
         });
       },
       "\033[2;80H \033[2;80H"},
      {"writing its second cell blanks its first",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(1, 1);
           s.write(kWide);
           s.take_output();
           s.move_to(2, 1);
           s.write("x");
         });
       },
       "\033[1;1H x"},
      {"writing its first cell blanks its second",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(1, 1);
           s.write(kWide);
           s.take_output();
           s.move_to(1, 1);
           s.write("x");
         });
       },
       "\033[1;1Hx \033[1;2H"},
      {"clearing from its second cell blanks its first",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(1, 1);
           s.write("a" + kWide);
           s.take_output();
           s.move_to(3, 1);
           s.clear_to_end_of_row();
         });
       },
       "\033[1;2H <el>"},
      {"a joining accent stays with its letter",
       [] {
         return sent([](PosixScreen& s) {
           s.move_to(1, 1);
           s.write("e\xcc\x81x");
         });
       },
       "e\xcc\x81x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
  }
}

}  // namespace
