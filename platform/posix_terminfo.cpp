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
std::string* expansion = nullptr;

int append_char(int c) {
  expansion->push_back(static_cast<char>(c));
  return c;
}

// Expands padding and delays of a terminfo string into plain bytes.
std::string expand(const char* cap) {
  std::string result;
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return result;
  expansion = &result;
  tputs(cap, 1, append_char);
  expansion = nullptr;
  return result;
}

std::string string_cap(const char* name) {
  return expand(tigetstr(name));
}

// Extended keys of the PC keyboard by scan code, with the sequences that
// common terminals send for them whatever their terminfo entry says: the
// cursor keys in both cursor modes, the editing keys, the function keys and
// the numeric keypad in application mode.
struct FallbackKey {
  const char* sequence;
  int code;
};
constexpr FallbackKey kFallbackKeys[] = {
    {"\033[A", 72}, {"\033OA", 72}, {"\033[B", 80}, {"\033OB", 80},
    {"\033[C", 77}, {"\033OC", 77}, {"\033[D", 75}, {"\033OD", 75},
    {"\033[H", 71}, {"\033OH", 71}, {"\033[1~", 71}, {"\033[7~", 71},
    {"\033[F", 79}, {"\033OF", 79}, {"\033[4~", 79}, {"\033[8~", 79},
    {"\033[5~", 73}, {"\033[6~", 81}, {"\033[2~", 82}, {"\033[3~", 83},
    {"\033[E", 76}, {"\033OE", 76}, {"\033[G", 76},
    {"\033OP", 59}, {"\033OQ", 60}, {"\033OR", 61}, {"\033OS", 62},
    {"\033[11~", 59}, {"\033[12~", 60}, {"\033[13~", 61}, {"\033[14~", 62},
    {"\033[[A", 59}, {"\033[[B", 60}, {"\033[[C", 61}, {"\033[[D", 62},
    {"\033[[E", 63}, {"\033[15~", 63}, {"\033[17~", 64}, {"\033[18~", 65},
    {"\033[19~", 66}, {"\033[20~", 67}, {"\033[21~", 68}, {"\033[23~", 133},
    {"\033[24~", 134},
    {"\033Ow", 71}, {"\033Ox", 72}, {"\033Oy", 73}, {"\033Ot", 75},
    {"\033Ou", 76}, {"\033Ov", 77}, {"\033Oq", 79}, {"\033Or", 80},
    {"\033Os", 81}, {"\033Op", 82}, {"\033On", 83},
};

struct TerminfoKey {
  const char* name;
  int code;
};
constexpr TerminfoKey kTerminfoKeys[] = {
    {"khome", 71}, {"kcuu1", 72}, {"kpp", 73}, {"kcub1", 75}, {"kb2", 76},
    {"kcuf1", 77}, {"kend", 79}, {"kcud1", 80}, {"knp", 81}, {"kich1", 82},
    {"kdch1", 83}, {"ka1", 71}, {"ka3", 73}, {"kc1", 79}, {"kc3", 81},
    {"kf1", 59}, {"kf2", 60}, {"kf3", 61}, {"kf4", 62}, {"kf5", 63},
    {"kf6", 64}, {"kf7", 65}, {"kf8", 66}, {"kf9", 67}, {"kf10", 68},
    {"kf11", 133}, {"kf12", 134},
};

void set_ansi(TerminalStrings& strings) {
  strings.clear = "\033[H\033[2J";
  strings.clear_to_eol = "\033[K";
  strings.enter_screen = "\033[?1049h";
  strings.exit_screen = "\033[?1049l";
  strings.keypad_on = "\033[?1h\033=";
  strings.keypad_off = "\033[?1l\033>";
  strings.cursor_visible = "\033[?25h";
  strings.save_position = "\0337";
  strings.restore_position = "\0338";
  strings.last_cell_scrolls = false;
}

}  // namespace

TerminalStrings load_terminal_strings(int fd) {
  TerminalStrings strings;
  int error = 0;
  have_terminfo = setupterm(nullptr, fd, &error) == OK;
  if (have_terminfo) {
    const char* address = tigetstr("cup");
    const char* clear = tigetstr("clear");
    if (address == nullptr || address == reinterpret_cast<const char*>(-1) ||
        clear == nullptr || clear == reinterpret_cast<const char*>(-1)) {
      have_terminfo = false;
    }
  }
  if (have_terminfo) {
    strings.clear = string_cap("clear");
    strings.clear_to_eol = string_cap("el");
    strings.enter_screen = string_cap("smcup");
    strings.exit_screen = string_cap("rmcup");
    strings.keypad_on = string_cap("smkx");
    strings.keypad_off = string_cap("rmkx");
    strings.cursor_visible = string_cap("cnorm");
    strings.save_position = string_cap("sc");
    strings.restore_position = string_cap("rc");
    if (strings.save_position.empty()) strings.restore_position.clear();
    strings.last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    strings.columns = tigetnum("cols") > 0 ? tigetnum("cols") : 0;
    strings.lines = tigetnum("lines") > 0 ? tigetnum("lines") : 0;
    for (const TerminfoKey& key : kTerminfoKeys) {
      std::string sequence = string_cap(key.name);
      if (!sequence.empty()) strings.keys.emplace_back(sequence, key.code);
    }
  } else {
    set_ansi(strings);
  }
  for (const FallbackKey& key : kFallbackKeys) {
    strings.keys.emplace_back(key.sequence, key.code);
  }
  return strings;
}

std::string cursor_to(int column, int row) {
  if (have_terminfo) return expand(tiparm(tigetstr("cup"), row - 1, column - 1));
  char text[32];
  std::snprintf(text, sizeof text, "\033[%d;%dH", row, column);
  return text;
}

}  // namespace platform
