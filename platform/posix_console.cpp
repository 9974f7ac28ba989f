// The viewer's console and keyboard on a POSIX terminal, through the
// terminal's terminfo entry: the screen (posix_screen.cpp) turns what the
// program draws into bytes for the terminal, the key decoder
// (key_decoder.cpp) turns the terminal's bytes into keys, and the
// terminal's mode is taken and given back by posix_terminal_mode.cpp.
#include "platform/posix_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/posix_internal.h"
#include "platform/posix_screen.h"
#include "platform/posix_terminal.h"
#include "platform/posix_terminal_mode.h"
#include "platform/posix_terminfo.h"

namespace platform {
namespace {

constexpr int kTimedOut = -2;

volatile sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

void on_ending_signal(int signal_number) { die_by_signal(signal_number); }

// No echo, keys one by one, Ctrl-C, Ctrl-Z and Ctrl-S ordinary keys.
void make_full_screen_mode(termios& mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

class Terminal final : public Console, public Keyboard {
 public:
  void plan_rows(const RowPlan& plan) {
    if (!opened_) plan_ = plan;
  }

  void clear_screen() override {
    make_active();
    screen_->clear();
  }

  void move_to(int column, int row) override {
    make_active();
    screen_->move_to(column, row);
  }

  void write(std::string_view text) override {
    make_active();
    screen_->write(text);
  }

  void clear_to_end_of_row() override {
    make_active();
    screen_->clear_to_end_of_row();
  }

  int char_width(char32_t character) override {
    open_once();
    return utf8_ ? ::wcwidth(static_cast<wchar_t>(character)) : -1;
  }

  std::optional<std::string> unaddressable_terminal() override {
    open_once();
    if (!on_tty_ || strings_.addresses_cursor) return std::nullopt;
    const char* type = std::getenv("TERM");
    return std::string(type == nullptr ? "" : type);
  }

  void give_back() override {
    if (!terminal_held()) return;
    flush();
    terminal_give_back();
    screen_->forget_cursor();
  }

  bool key_waiting() override {
    make_active();
    flush();
    if (decoder_.has_code() || decoder_.waiting() || !input_.empty()) return true;
    pollfd wait{in_fd_, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
  }

  int read_key() override {
    make_active();
    for (;;) {
      if (decoder_.has_code()) return decoder_.take_code();
      flush();
      int byte = next_byte(decoder_.waiting() ? KeyDecoder::kEscapeWaitMs : -1);
      if (byte == kTimedOut) {
        decoder_.time_out();
      } else {
        decoder_.feed(static_cast<unsigned char>(byte));
      }
    }
  }

  void lend() {
    if (!terminal_held()) return;
    flush();
    terminal_lend(strings_.keypad_off + strings_.cursor_visible);
  }

  // The command's output stays on the screen until the next clear (see
  // PosixScreen::command_ran). A size change while the command ran only
  // moves the rows, it redraws nothing.
  void take_back() {
    if (!terminal_take_back(strings_.keypad_on + strings_.cursor_visible +
                            strings_.save_position)) {
      return;
    }
    screen_->command_ran();
    resized = 0;
    read_size();
  }

 private:
  void open_once() {
    if (opened_) return;
    opened_ = true;
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    on_tty_ = tty >= 0;
    // Names are shown as UTF-8 only on a terminal of a UTF-8 locale;
    // without a terminal the screen's bytes stay ASCII.
    if (on_tty_ && std::setlocale(LC_CTYPE, "") != nullptr) {
      utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    }
    in_fd_ = tty >= 0 ? tty : STDIN_FILENO;
    out_fd_ = tty >= 0 ? tty : STDOUT_FILENO;
    strings_ = load_terminal_strings(out_fd_);
    screen_.emplace(strings_, plan_, *this);
    decoder_ = KeyDecoder(strings_.keys);
    TerminalSetup setup;
    setup.in_fd = in_fd_;
    setup.out_fd = out_fd_;
    setup.make_mode = make_full_screen_mode;
    setup.enter = strings_.enter_screen + strings_.keypad_on + strings_.cursor_visible;
    setup.leave = strings_.keypad_off + strings_.cursor_visible + strings_.exit_screen;
    terminal_open(setup);
    set_handler(SIGWINCH, on_resize, 0);
    for_each_ending_signal(
        [](int signal_number) { set_handler(signal_number, on_ending_signal, 0); });
    handle_fault_signals();
  }

  // Enters the full-screen mode when the program does not have it; a
  // return after give_back() shows the grid again.
  void make_active() {
    open_once();
    if (terminal_held() || !terminal_take()) return;
    read_size();
    screen_->redraw();
  }

  void read_size() {
    winsize size{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      screen_->resize(size.ws_col, size.ws_row);
    } else if (::isatty(out_fd_) && strings_.columns > 0 && strings_.lines > 0) {
      screen_->resize(strings_.columns, strings_.lines);
    } else {
      screen_->resize(kColumns, kRows);
    }
  }

  void flush() { write_all(out_fd_, screen_->take_output()); }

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
      if (terminal_continued() || resized) {
        resized = 0;
        read_size();
        screen_->redraw();
        flush();
      }
      if (input_ended_) {
        // What came before the end is taken as it stands: an Esc there
        // is a lone Esc.
        if (timeout_ms >= 0) return kTimedOut;
        hang_up();
      }
      pollfd wait{in_fd_, POLLIN, 0};
      int ready = ::poll(&wait, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return kTimedOut;
      unsigned char bytes[64];
      ssize_t count = ready > 0 ? ::read(in_fd_, bytes, sizeof bytes) : -1;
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
    die_by_signal(SIGHUP);
  }

  bool opened_ = false;
  bool input_ended_ = false;
  bool on_tty_ = false;
  bool utf8_ = false;  // the controlling terminal, not standard input and output
  int in_fd_ = -1;
  int out_fd_ = -1;
  RowPlan plan_;
  TerminalStrings strings_;
  std::optional<PosixScreen> screen_;
  KeyDecoder decoder_;
  std::deque<unsigned char> input_;
};

Terminal& terminal() {
  static Terminal instance;
  return instance;
}

}  // namespace

Console& posix_console(const Console::RowPlan& plan) {
  terminal().plan_rows(plan);
  return terminal();
}

Keyboard& posix_console_keyboard() { return terminal(); }

void terminal_lend() { terminal().lend(); }

void terminal_take_back() { terminal().take_back(); }

}  // namespace platform
