/*
 * Turns the terminal's terminfo entry into plain byte strings, or falls back to ANSI sequences.
 * load_terminal_strings() has to run before cursor_to(): it loads the entry that tigetstr() reads
 * and sets the flag by which cursor_to() picks its source. Both use state global to the process,
 * so the last load decides for later cursor moves.
 */
#include "platform/posix_terminfo.h"

#include <curses.h>
#include <term.h>

// <term.h> names every capability as a macro; these clash with ours.
#undef columns
#undef cursor_visible
#undef lines

#include <cstdio>

namespace platform {
namespace {

bool have_terminfo = false;
// Where append_char() puts its bytes. tputs() hands its callback nothing but the character, so the
// target goes through this pointer, which is set only while expand() runs; expand() is therefore
// not reentrant.
std::string* expansion = nullptr;

int append_char(int c) {
  expansion->push_back(static_cast<char>(c));
  return c;
}

// Expands padding and delays of a terminfo string into plain bytes.
std::string expand(const char* cap) {
  std::string result;
  // tigetstr() gives null for a capability the entry lacks and -1 for a name that is no string
  // capability; both become an empty string.
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return result;
  expansion = &result;
  tputs(cap, 1, append_char);
  expansion = nullptr;
  return result;
}

std::string string_cap(const char* name) { return expand(tigetstr(name)); }

// The key capabilities of a terminfo entry and the PC keys they are: the
// keypad's corners (ka1 to kc3) and centre (kb2) are its Home, PgUp, End,
// PgDn and 5.
struct TerminfoKey {
  const char* name;
  ScanCode code;
};
constexpr TerminfoKey kTerminfoKeys[] = {
    {"khome", kHome},   {"kcuu1", kUp}, {"kpp", kPageUp}, {"kcub1", kLeft},   {"kb2", kCenter},
    {"kcuf1", kRight},  {"kend", kEnd}, {"kcud1", kDown}, {"knp", kPageDown}, {"kich1", kInsert},
    {"kdch1", kDelete}, {"ka1", kHome}, {"ka3", kPageUp}, {"kc1", kEnd},      {"kc3", kPageDown},
    {"kf1", kF1},       {"kf2", kF2},   {"kf3", kF3},     {"kf4", kF4},       {"kf5", kF5},
    {"kf6", kF6},       {"kf7", kF7},   {"kf8", kF8},     {"kf9", kF9},       {"kf10", kF10},
    {"kf11", kF11},     {"kf12", kF12},
};

void set_ansi(TerminalStrings& strings) {
  strings.clear = "\033[H\033[2J";
  strings.clear_to_eol = "\033[K";
  strings.enter_screen = "\033[?1049h";
  strings.exit_screen = "\033[?1049l";
  strings.keypad_on = "\033[?1h\033=";
  strings.keypad_off = "\033[?1l\033>";
  strings.cursor_visible = "\033[?25h";
  // An octal escape takes at most three digits, so this is ESC followed by the character 7.
  strings.save_position = "\0337";
  strings.restore_position = "\0338";
  strings.last_cell_scrolls = false;
}

}  // namespace

TerminalStrings load_terminal_strings(int fd) {
  TerminalStrings strings;
  int error = 0;
  // With a null error pointer setupterm() would print a message and exit the process on failure;
  // with one it returns.
  have_terminfo = setupterm(nullptr, fd, &error) == OK;
  if (have_terminfo) {
    const char* address = tigetstr("cup");
    const char* clear = tigetstr("clear");
    if (address == nullptr || address == reinterpret_cast<const char*>(-1) || clear == nullptr ||
        clear == reinterpret_cast<const char*>(-1)) {
      have_terminfo = false;
    }
  }
  if (have_terminfo) {
    strings.addresses_cursor = true;
    strings.clear = string_cap("clear");
    strings.clear_to_eol = string_cap("el");
    strings.enter_screen = string_cap("smcup");
    strings.exit_screen = string_cap("rmcup");
    strings.keypad_on = string_cap("smkx");
    strings.keypad_off = string_cap("rmkx");
    strings.cursor_visible = string_cap("cnorm");
    strings.save_position = string_cap("sc");
    strings.restore_position = string_cap("rc");
    // Without a save, a restore would move the cursor to a position nobody stored.
    if (strings.save_position.empty()) strings.restore_position.clear();
    // With xenl the wrap waits for the next character, so filling the last cell does not scroll:
    // am alone gives true, am with xenl false.
    strings.last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    strings.columns = tigetnum("cols") > 0 ? tigetnum("cols") : 0;
    strings.lines = tigetnum("lines") > 0 ? tigetnum("lines") : 0;
    for (const TerminfoKey& key : kTerminfoKeys) {
      std::string sequence = string_cap(key.name);
      if (!sequence.empty()) strings.keys.push_back({sequence, key.code});
    }
  } else {
    set_ansi(strings);
  }
  return strings;
}

std::string cursor_to(int column, int row) {
  // cup takes the row first and counts from 0, the ANSI form from 1: column 5, row 3 passes 2 and
  // 4 here, but prints "3;5" below.
  if (have_terminfo) return expand(tiparm(tigetstr("cup"), row - 1, column - 1));
  char text[32];
  std::snprintf(text, sizeof text, "\033[%d;%dH", row, column);
  return text;
}

}  // namespace platform
