// The viewer's console and keyboard on a POSIX terminal, through the
// terminal's terminfo entry.
//
// The console keeps the 80x25 screen that the program drew as a grid of
// cells. Every operation is sent to the terminal at once, and the grid is
// what a change of the window size, a return from a stop, or a terminal
// with fewer rows than 25 is redrawn from.
#include "platform/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix.h"
#include "platform/posix_internal.h"
#include "platform/posix_terminal.h"
#include "platform/posix_terminfo.h"

namespace platform {
namespace {

constexpr int kListRows = 20;
constexpr int kEscapeWaitMs = 25;
constexpr int kTimedOut = -2;
constexpr int kEsc = 27;

// What a signal handler or an exit needs to give the terminal back. Only
// async-signal-safe calls touch it there: write() and tcsetattr().
enum Mode : int { kClosed = 0, kFullScreen = 1, kLent = 2 };
struct Saved {
  volatile sig_atomic_t mode = kClosed;
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
  int in_fd = -1;
  int out_fd = -1;
  bool have_modes = false;
  termios original{};
  termios raw{};
  char leave[256] = {};  // keypad off, cursor visible, leave the screen
  std::size_t leave_length = 0;
  char enter[256] = {};  // enter the screen, keypad on, cursor visible
  std::size_t enter_length = 0;
};
Saved saved;

void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t done = ::write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    length -= static_cast<std::size_t>(done);
  }
}

// Async-signal-safe: runs before every exit and from the stop handler.
void restore_terminal() {
  if (saved.mode == kClosed) return;
  int saved_errno = errno;
  write_all(saved.out_fd, saved.leave, saved.leave_length);
  if (saved.have_modes) ::tcsetattr(saved.in_fd, TCSADRAIN, &saved.original);
  saved.mode = kClosed;
  errno = saved_errno;
}

void on_resize(int) { saved.resized = 1; }

// A signal that ends the process gives the terminal back first.
void on_fatal_signal(int signal_number) {
  run_exit_hooks_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A stop (Ctrl-Z from another terminal, kill -TSTP) gives the terminal
// back first; the continue takes it again and asks for a redraw.
void on_stop(int) {
  int saved_errno = errno;
  bool was_full_screen = saved.mode == kFullScreen;
  restore_terminal();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Running again.
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
  if (was_full_screen) {
    if (saved.have_modes) ::tcsetattr(saved.in_fd, TCSADRAIN, &saved.raw);
    write_all(saved.out_fd, saved.enter, saved.enter_length);
    saved.mode = kFullScreen;
    saved.continued = 1;
  }
  errno = saved_errno;
}

std::size_t copy_bytes(char* target, std::size_t size, const std::string& text) {
  std::size_t length = std::min(size, text.size());
  std::memcpy(target, text.data(), length);
  return length;
}

char shown(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
}

class Terminal final : public Console, public Keyboard {
 public:
  void clear_screen() override {
    make_active();
    for (auto& row : grid_) row.fill(' ');
    enter_screen_again();
    out_ += strings_.clear;
    physical_known_ = true;
    physical_column_ = physical_row_ = 1;
    column_ = row_ = 1;
    window_top_ = 1;
    layout();
  }

  void move_to(int column, int row) override {
    make_active();
    column_ = std::clamp(column, 1, kColumns + 1);
    row_ = row;
  }

  void write(std::string_view text) override {
    make_active();
    if (row_ < 1 || row_ > kRows) return;
    int first = column_;
    for (char byte : text) {
      if (column_ > kColumns) break;
      grid_[row_ - 1][column_ - 1] = shown(static_cast<unsigned char>(byte));
      ++column_;
    }
    send_cells(row_, first, column_ - 1);
  }

  void clear_to_end_of_row() override {
    make_active();
    if (row_ < 1 || row_ > kRows || column_ > kColumns) return;
    std::fill(grid_[row_ - 1].begin() + (column_ - 1), grid_[row_ - 1].end(), ' ');
    int physical = physical_of_[row_];
    if (physical == 0 || column_ > width_) return;
    place(column_, physical);
    if (!strings_.clear_to_eol.empty()) {
      out_ += strings_.clear_to_eol;
    } else {
      send_cells(row_, column_, kColumns);
    }
  }

  void give_back() override {
    if (saved.mode != kFullScreen) return;
    flush();
    restore_terminal();
    physical_known_ = false;
  }

  bool key_waiting() override {
    make_active();
    flush();
    if (!pending_.empty() || !input_.empty()) return true;
    pollfd wait{saved.in_fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
  }

  int read_key() override {
    make_active();
    for (;;) {
      if (!pending_.empty()) {
        int code = pending_.front();
        pending_.pop_front();
        return code;
      }
      flush();
      int byte = next_byte(-1);
      if (byte == 0) {
        pending_.push_back(3);  // Ctrl-@, as the PC keyboard gives it
        return 0;
      }
      if (byte == 127) return 8;
      if (byte != kEsc) return byte;
      int code = read_escape_sequence();
      if (code != kTimedOut) return code;
    }
  }

  void lend() {
    if (saved.mode != kFullScreen) return;
    flush();
    std::string lend = strings_.keypad_off + strings_.cursor_visible;
    write_all(saved.out_fd, lend.data(), lend.size());
    if (saved.have_modes) ::tcsetattr(saved.in_fd, TCSADRAIN, &saved.original);
    saved.mode = kLent;
  }

  // The command's output stays on the screen until the next clear, on
  // the screen the command left: novik's own, or the shell's when it was
  // a pager that left the alternate screen. Entering the alternate screen
  // while it is shown clears it on some terminals, so the full screen is
  // entered again only with that clear (see enter_screen_again). A size
  // change while the command ran only moves the rows, it redraws nothing.
  void take_back() {
    if (saved.mode != kLent) return;
    if (saved.have_modes) ::tcsetattr(saved.in_fd, TCSADRAIN, &saved.raw);
    std::string take = strings_.keypad_on + strings_.cursor_visible + strings_.save_position;
    write_all(saved.out_fd, take.data(), take.size());
    saved.mode = kFullScreen;
    screen_to_enter_ = true;
    rows_drawn_since_command_.clear();
    saved.resized = 0;
    physical_known_ = false;
    read_size();
    layout();
  }

 private:
  void open_once() {
    if (opened_) return;
    opened_ = true;
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    saved.in_fd = tty >= 0 ? tty : STDIN_FILENO;
    saved.out_fd = tty >= 0 ? tty : STDOUT_FILENO;
    strings_ = load_terminal_strings(saved.out_fd);
    saved.have_modes = ::tcgetattr(saved.in_fd, &saved.original) == 0;
    if (saved.have_modes) {
      saved.raw = saved.original;
      saved.raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
      saved.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
      saved.raw.c_cc[VMIN] = 1;
      saved.raw.c_cc[VTIME] = 0;
    }
    saved.leave_length = copy_bytes(
        saved.leave, sizeof saved.leave,
        strings_.keypad_off + strings_.cursor_visible + strings_.exit_screen);
    saved.enter_length = copy_bytes(
        saved.enter, sizeof saved.enter,
        strings_.enter_screen + strings_.keypad_on + strings_.cursor_visible);
    at_every_exit(restore_terminal);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_resize;
    ::sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_stop;
    ::sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = on_fatal_signal;
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGSEGV, SIGBUS,
                              SIGFPE, SIGILL, SIGABRT}) {
      ::sigaction(signal_number, &action, nullptr);
    }
  }

  // Enters the full-screen mode when the program does not have it; a
  // return after give_back() shows the grid again.
  void make_active() {
    open_once();
    if (saved.mode != kClosed) return;
    if (saved.have_modes) ::tcsetattr(saved.in_fd, TCSADRAIN, &saved.raw);
    write_all(saved.out_fd, saved.enter, saved.enter_length);
    saved.mode = kFullScreen;
    read_size();
    layout();
    redraw();
  }

  void read_size() {
    winsize size{};
    if (::ioctl(saved.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      width_ = size.ws_col;
      height_ = size.ws_row;
    } else if (::isatty(saved.out_fd) && strings_.columns > 0 && strings_.lines > 0) {
      width_ = strings_.columns;
      height_ = strings_.lines;
    } else {
      width_ = kColumns;
      height_ = kRows;
    }
  }

  // Gives each row of the grid its row on the terminal, or none. Row 25
  // comes first, then the detail rows 22 and 21, then as many list rows as
  // fit (a window that holds the cursor's row), then rows 23 and 24.
  void layout() {
    int slots = height_;
    bool show[kRows + 1] = {};
    for (int row : {25, 22, 21}) {
      if (slots > 0) {
        show[row] = true;
        --slots;
      }
    }
    window_rows_ = std::min(slots, kListRows);
    slots -= window_rows_;
    for (int row : {23, 24}) {
      if (slots > 0) {
        show[row] = true;
        --slots;
      }
    }
    if (window_rows_ > 0) {
      if (row_ >= 1 && row_ <= kListRows) {
        if (row_ < window_top_) window_top_ = row_;
        if (row_ >= window_top_ + window_rows_) window_top_ = row_ - window_rows_ + 1;
      }
      window_top_ = std::clamp(window_top_, 1, kListRows - window_rows_ + 1);
    }
    physical_of_.fill(0);
    int physical = 1;
    for (int row = window_top_; row < window_top_ + window_rows_; ++row) physical_of_[row] = physical++;
    for (int row = kListRows + 1; row <= kRows; ++row) {
      if (show[row]) physical_of_[row] = physical++;
    }
  }

  // Sends cells `first` to `last` of grid row `row` to where that row is
  // shown, cut at the terminal's width.
  void send_cells(int row, int first, int last) {
    int physical = physical_of_[row];
    if (physical == 0) return;
    last = std::min(last, width_);
    if (physical == height_ && strings_.last_cell_scrolls && last == width_) --last;
    if (first > last) return;
    place(first, physical);
    out_.append(grid_[row - 1].data() + (first - 1), static_cast<std::size_t>(last - first + 1));
    physical_column_ = last + 1;
    if (physical_column_ > width_) physical_known_ = false;
  }

  // The first clear after a command wipes the rows drawn since it ended
  // (the pause) and puts the cursor back where the command left it, so
  // that a shell screen shown then keeps its own text and place, and only
  // then enters the full screen.
  void enter_screen_again() {
    if (!screen_to_enter_) return;
    screen_to_enter_ = false;
    if (!strings_.restore_position.empty()) {
      if (!strings_.clear_to_eol.empty()) {
        for (int physical : rows_drawn_since_command_) {
          out_ += cursor_to(1, physical);
          out_ += strings_.clear_to_eol;
        }
      }
      out_ += strings_.restore_position;
    }
    out_ += strings_.enter_screen;
  }

  void place(int column, int physical_row) {
    if (screen_to_enter_ &&
        std::find(rows_drawn_since_command_.begin(), rows_drawn_since_command_.end(),
                  physical_row) == rows_drawn_since_command_.end()) {
      rows_drawn_since_command_.push_back(physical_row);
    }
    if (physical_known_ && physical_column_ == column && physical_row_ == physical_row) return;
    out_ += cursor_to(column, physical_row);
    physical_known_ = true;
    physical_column_ = column;
    physical_row_ = physical_row;
  }

  static int last_used_column(const std::array<char, kColumns>& row) {
    int last = kColumns;
    while (last > 0 && row[last - 1] == ' ') --last;
    return last;
  }

  void redraw() {
    enter_screen_again();
    out_ += strings_.clear;
    physical_known_ = true;
    physical_column_ = physical_row_ = 1;
    for (int row = 1; row <= kRows; ++row) send_cells(row, 1, last_used_column(grid_[row - 1]));
  }

  void redraw_list_rows() {
    for (int row = window_top_; row < window_top_ + window_rows_; ++row) {
      int last = last_used_column(grid_[row - 1]);
      send_cells(row, 1, last);
      if (last < width_ && physical_of_[row] != 0) {
        place(last + 1, physical_of_[row]);
        out_ += strings_.clear_to_eol;
      }
    }
  }

  // Sends what is pending, the cursor last. When the cursor stands on a
  // list row that the window of list rows does not show, the window moves
  // to show it first.
  void flush() {
    if (row_ >= 1 && row_ <= kListRows && window_rows_ > 0 &&
        (row_ < window_top_ || row_ >= window_top_ + window_rows_)) {
      layout();
      redraw_list_rows();
    }
    int physical = row_ >= 1 && row_ <= kRows ? physical_of_[row_] : 0;
    if (physical != 0) place(std::min(column_, width_), physical);
    write_all(saved.out_fd, out_.data(), out_.size());
    out_.clear();
  }

  // One byte from the terminal, or kTimedOut after `timeout_ms` (never
  // when it is -1). A change of size or a return from a stop while it
  // waits redraws the screen. A terminal that has gone away ends the
  // process as a hang-up would.
  int next_byte(int timeout_ms) {
    for (;;) {
      if (!input_.empty()) {
        int byte = input_.front();
        input_.pop_front();
        return byte;
      }
      if (saved.resized || saved.continued) {
        saved.resized = 0;
        saved.continued = 0;
        read_size();
        layout();
        redraw();
        flush();
      }
      if (input_ended_) {
        // What came before the end is taken as it stands: an Esc there
        // is a lone Esc.
        if (timeout_ms >= 0) return kTimedOut;
        hang_up();
      }
      pollfd wait{saved.in_fd, POLLIN, 0};
      int ready = ::poll(&wait, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return kTimedOut;
      unsigned char bytes[64];
      ssize_t count = ready > 0 ? ::read(saved.in_fd, bytes, sizeof bytes) : -1;
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        input_ended_ = true;
        continue;
      }
      input_.insert(input_.end(), bytes, bytes + count);
    }
  }

  [[noreturn]] void hang_up() {
    give_back();
    ::signal(SIGHUP, SIG_DFL);
    ::raise(SIGHUP);
    ::_exit(128 + SIGHUP);
  }

  // Terminals send Alt with a letter or digit as Esc and that key; the PC
  // keyboard gives it as an extended key. 0 for any other byte.
  static int alt_scan_code(int byte) {
    static constexpr std::string_view kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int kFirstCodes[] = {16, 30, 44};
    int lower = byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
    for (int row = 0; row < 3; ++row) {
      std::size_t at = kLetterRows[row].find(static_cast<char>(lower));
      if (at != std::string_view::npos) return kFirstCodes[row] + static_cast<int>(at);
    }
    if (byte >= '1' && byte <= '9') return 120 + (byte - '1');
    if (byte == '0') return 129;
    return 0;
  }

  // After an Esc: the sequence of a key the terminal sends, as 0 with the
  // scan code queued, or an ordinary code; Esc itself when nothing follows
  // in time or what follows is neither a sequence nor Alt with a key. kTimedOut when a complete
  // sequence names no key the program knows; it is dropped whole.
  int read_escape_sequence() {
    int introducer = next_byte(kEscapeWaitMs);
    if (introducer == kTimedOut) return kEsc;
    if (introducer != '[' && introducer != 'O') {
      int scan_code = alt_scan_code(introducer);
      if (scan_code != 0) {
        pending_.push_back(scan_code);
        return 0;
      }
      input_.push_front(introducer);
      return kEsc;
    }
    std::string sequence = {static_cast<char>(kEsc), static_cast<char>(introducer)};
    int byte = next_byte(kEscapeWaitMs);
    if (byte == kTimedOut) {
      input_.push_front(introducer);
      return kEsc;
    }
    sequence += static_cast<char>(byte);
    if (introducer == '[') {
      // Parameters and intermediates up to a final byte; the Linux
      // console's function keys put one letter after "[[".
      bool linux_function_key = byte == '[';
      while (linux_function_key || byte < 0x40 || byte > 0x7e) {
        linux_function_key = false;
        byte = next_byte(kEscapeWaitMs);
        if (byte == kTimedOut || sequence.size() > 16) return kTimedOut;
        sequence += static_cast<char>(byte);
      }
    }
    for (const auto& [keys, code] : strings_.keys) {
      if (keys == sequence) {
        pending_.push_back(code);
        return 0;
      }
    }
    if (introducer == 'O') {
      // The keypad's own keys in application mode.
      switch (byte) {
        case 'M': return 13;
        case 'j': return '*';
        case 'k': return '+';
        case 'm': return '-';
        case 'o': return '/';
        case 'X': return '=';
        default: break;
      }
    }
    return kTimedOut;
  }

  bool opened_ = false;
  bool input_ended_ = false;
  bool screen_to_enter_ = false;  // a command has run since the last clear
  std::vector<int> rows_drawn_since_command_;  // physical rows
  TerminalStrings strings_;
  std::array<std::array<char, kColumns>, kRows> grid_ = [] {
    std::array<std::array<char, kColumns>, kRows> blank;
    for (auto& row : blank) row.fill(' ');
    return blank;
  }();
  int column_ = 1;
  int row_ = 1;
  int width_ = kColumns;
  int height_ = kRows;
  std::array<int, kRows + 1> physical_of_{};  // 0: not shown
  int window_top_ = 1;
  int window_rows_ = kListRows;
  bool physical_known_ = false;
  int physical_column_ = 1;
  int physical_row_ = 1;
  std::string out_;
  std::deque<int> input_;
  std::deque<int> pending_;
};

Terminal& terminal() {
  static Terminal instance;
  return instance;
}

}  // namespace

Console& posix_console() { return terminal(); }

Keyboard& posix_console_keyboard() { return terminal(); }

void terminal_lend() { terminal().lend(); }

void terminal_take_back() { terminal().take_back(); }

}  // namespace platform
