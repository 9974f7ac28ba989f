// Fakes of the platform that the viewer runs on, for running it
// in-process: a console that records an 80x25 grid, a keyboard that plays
// a script, a shell that records command lines, map files held in memory
// and an exit that throws.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/disk.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_cells.h"
#include "platform/text_input.h"
#include "viewer/viewer.h"

namespace viewer_test {

class FakeConsole final : public platform::Console {
 public:
  FakeConsole() { blank(); }

  void clear_screen() override {
    blank();
    rows_written.clear();
    column = row = 1;
    ++clears;
    taken = true;
  }
  void move_to(int column_in, int row_in) override {
    column = column_in;
    row = row_in;
    taken = true;
  }
  // A text that would pass column 80 or a row outside the screen breaks
  // the layout: it is noted and not stored. Without `utf8` each byte is
  // one cell and stored as it stands; with it, the text is taken apart
  // as the real console takes it: a character in its cells (the second
  // cell of a wide one holds ""), any other byte as '?'.
  void write(std::string_view text) override {
    taken = true;
    rows_written.push_back(row);
    bool after_character = false;
    while (!text.empty()) {
      platform::TextUnit unit{1, 1, true};
      if (utf8) unit = platform::first_unit(text, *this, after_character);
      std::string bytes(text.substr(0, unit.size));
      text.remove_prefix(unit.size);
      after_character = unit.as_itself;
      if (unit.width == 0) {
        grid[row - 1][column - 2] += bytes;
        continue;
      }
      if (row < 1 || row > kRows || column < 1 || column + unit.width - 1 > kColumns) {
        ++overflows;
        return;
      }
      grid[row - 1][column - 1] = unit.as_itself ? bytes : "?";
      if (unit.width == 2) grid[row - 1][column] = "";
      column += unit.width;
    }
  }
  void clear_to_end_of_row() override {
    taken = true;
    for (int c = column; c <= kColumns; ++c) grid[row - 1][c - 1] = " ";
  }
  void give_back() override {
    taken = false;
    ++give_backs;
  }
  std::optional<std::string> unaddressable_terminal() override { return unaddressable; }
  // With `utf8`, a few characters of each kind: wide (CJK), joining
  // (combining marks) and the rest of U+00A0 on one cell wide; C1
  // controls are not shown.
  int char_width(char32_t c) override {
    if (!utf8 || c < 0xA0) return -1;
    if (c >= 0x300 && c <= 0x36F) return 0;
    if ((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF60)) return 2;
    return 1;
  }

  // Row `r` (from 1), its cells one after another: 80 characters when
  // each cell holds one byte.
  std::string text(int r) const {
    std::string line;
    for (const std::string& cell : grid[r - 1]) line += cell;
    return line;
  }
  // Row `r` without the blanks at its end.
  std::string trimmed(int r) const {
    std::string line = text(r);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }

  std::array<std::array<std::string, kColumns>, kRows> grid{};
  bool utf8 = false;
  int column = 1;
  int row = 1;
  int clears = 0;
  int overflows = 0;
  int give_backs = 0;
  bool taken = false;
  std::optional<std::string> unaddressable;  // what unaddressable_terminal() says
  std::vector<int> rows_written;             // since the last clear, in order

 private:
  void blank() {
    for (auto& r : grid) r.fill(" ");
  }
};

struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("the keyboard script ran out") {}
};

// Plays `keys` and then Esc; a read after that Esc throws, so that no test
// can wait for ever. `on_read` runs before every key is handed out.
class ScriptedKeyboard final : public platform::Keyboard {
 public:
  void script(std::vector<int> keys) {
    keys_.assign(keys.begin(), keys.end());
    keys_.push_back(27);
  }
  bool key_waiting() override { return !keys_.empty(); }
  int read_key() override {
    if (keys_.empty()) throw KeysExhausted();
    if (on_read) on_read();
    int key = keys_.front();
    keys_.pop_front();
    last_key = key;
    return key;
  }
  std::function<void()> on_read;
  int last_key = -1;  // the key handed out last

 private:
  std::deque<int> keys_;
};

class FakeShell final : public platform::Shell {
 public:
  int run(const std::string& command_line) override {
    lines.push_back(command_line);
    if (on_run) on_run(command_line);
    return 0;
  }
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_run;
};

// A map file in memory that counts its seeks: each is one record read.
class StringTextInput final : public platform::TextInput {
 public:
  StringTextInput(std::string data, int* seeks) : data_(std::move(data)), seeks_(seeks) {}
  int get() override {
    int byte = peek();
    if (byte != kEnd) ++position_;
    return byte;
  }
  // A Ctrl-Z that starts a line ends the text.
  int peek() override {
    if (position_ >= data_.size() ||
        (data_[position_] == 26 && (position_ == 0 || data_[position_ - 1] == '\n'))) {
      at_end_ = true;
      return kEnd;
    }
    return static_cast<unsigned char>(data_[position_]);
  }
  std::string_view available() override {
    if (peek() == kEnd) return {};
    // At most a buffer's worth, as the real input gives.
    std::string_view rest = std::string_view(data_).substr(position_, 64 * 1024);
    std::size_t end = rest.find("\n\x1a");
    return end == std::string_view::npos ? rest : rest.substr(0, end + 1);
  }
  void advance(std::size_t count) override { position_ += count; }
  bool at_end() const override { return at_end_; }
  std::uint64_t tell() const override { return position_; }
  void seek(std::uint64_t offset) override {
    ++*seeks_;
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, data_.size()));
    at_end_ = false;
  }
  // The map as it is now, for tests that change it under the viewer.
  std::string& data() { return data_; }

 private:
  std::string data_;
  int* seeks_;
  std::size_t position_ = 0;
  bool at_end_ = false;
};

class FakeTextFiles final : public platform::TextFiles {
 public:
  std::unique_ptr<platform::TextInput> open_text(const std::string& path) override {
    auto refused = refusals.find(path);
    last_refusal = refused == refusals.end() ? "" : refused->second;
    auto file = files.find(path);
    if (file == files.end() || !last_refusal.empty()) return nullptr;
    return std::make_unique<StringTextInput>(file->second, &seeks);
  }
  std::string refusal() const override { return last_refusal; }
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> refusals;  // paths refused, and why
  std::string last_refusal;
  int seeks = 0;
};

// Only the directory services the viewer uses do anything.
class FakeFileSystem final : public platform::FileSystem {
 public:
  platform::Handle open_read(const std::string&) override { return platform::kNoHandle; }
  platform::Handle create_file(const std::string&) override { return platform::kNoHandle; }
  long read(platform::Handle, void*, std::size_t) override { return -1; }
  long discard(platform::Handle, std::uint64_t) override { return -1; }
  long write(platform::Handle, const void*, std::size_t) override { return -1; }
  bool at_eof(platform::Handle) override { return true; }
  void close(platform::Handle) override {}
  bool set_file_time(platform::Handle, std::uint16_t, std::uint16_t) override { return false; }
  std::unique_ptr<platform::TextWriter> create_text(const std::string&) override { return nullptr; }
  bool make_dir(const std::string&) override { return false; }
  bool change_dir(const std::string& path) override {
    log.push_back("cd " + path);
    return true;
  }
  void select_drive(int drive) override { log.push_back("drive " + std::to_string(drive)); }
  std::string current_dir() override { return current; }
  std::string error_text() override { return "fake error"; }

  std::string current = "C:\\HOME\\USER";
  std::vector<std::string> log;
};

class StringStream final : public platform::OutputStream {
 public:
  void write(std::string_view text) override { this->text += text; }
  void flush() override {}
  std::string text;
};

// Every path is a directory but those in `not_directories`; the commands
// on the search path are those in `commands`.
class FakeEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> variable(const std::string& name) override {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  bool finds_command(const std::string& command) override {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
  bool is_directory(const std::string& path) override {
    return std::find(not_directories.begin(), not_directories.end(), path) == not_directories.end();
  }
  std::map<std::string, std::string> variables;
  std::vector<std::string> commands{"less", "more"};
  std::vector<std::string> not_directories;
};

struct Exited {
  int status;
};

class ThrowingProcess final : public platform::Process {
 protected:
  void end(int status) override { throw Exited{status}; }
};

// One viewer on fakes, with a map named "map" in memory.
struct FakePlatform {
  FakeFileSystem file_system;
  FakeTextFiles text_files;
  FakeConsole console;
  ScriptedKeyboard keyboard;
  FakeShell shell;
  StringStream err;
  ThrowingProcess process;
  FakeEnvironment environment;
  StringStream out;
  viewer::Viewer viewer{viewer::Platform{file_system, text_files, console, keyboard, shell, err,
                                         process, environment, out}};
};

// A map of `count` file lines "dir/file<n>.txt dir.1A9\\file<n>.123",
// numbered from 1, with CR LF line ends.
inline std::string numbered_map(int count) {
  std::string map;
  for (int n = 1; n <= count; ++n) {
    map += "dir/file" + std::to_string(n) + ".txt dir.1A9\\file" + std::to_string(n) + ".123\r\n";
  }
  return map;
}

}  // namespace viewer_test
