/*
 * Turns an entry and the apply command into one shell line, runs it, and reads lines typed on row
 * 25. apply_to_entry has compose_command_line check and quote the path, then runs the line or
 * shows why not, and waits for a key in either case. prompt_command keeps the typed text in a
 * string and redraws the field from it after each change.
 */
#include "viewer/command.h"

#include "platform/text_cells.h"
#include "viewer/layout.h"
#include "viewer/screen_text.h"

namespace viewer {
namespace {

constexpr char kPause[] = "Press any key to continue...";

// Splits at both separators, and only a whole component counts: x\..\y is refused, a..b is not.
bool climbs_out(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A shell has no escape inside single quotes, so each quote closes the string, adds \' and opens
// it again: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Where the last character of `text` starts, as the screen shows it: a
// UTF-8 sequence that the console shows as one character is taken back
// whole, any other byte alone.
std::size_t last_character_start(std::string_view text, platform::Console& console) {
  // Needs a text that is not empty. It steps back over at most three continuation bytes: for é,
  // the bytes C3 A9, it goes from A9 to C3, and both are taken if the console shows them as one
  // character.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (platform::first_unit(text.substr(start), console, true).size != text.size() - start) {
    return text.size() - 1;
  }
  return start;
}

}  // namespace

CommandLine compose_command_line(std::string_view apply_command, std::string_view source_dir,
                                 std::string_view entry_path) {
  CommandLine result;
  if (entry_path.empty()) {
    result.refusal = "Not applied: this entry has no mapped path.";
    return result;
  }
  if (climbs_out(entry_path)) {
    result.refusal = "Not applied: the mapped path climbs out of the source directory (..).";
    return result;
  }
  std::string file(source_dir);
  file += '/';
  for (char c : entry_path) file += c == '\\' ? '/' : c;
  // The path follows source_dir and a slash, so it is the source directory that decides whether
  // the argument could be read as an option.
  if (file.front() == '-') file.insert(0, "./");
  result.line = std::string(apply_command) + ' ' + single_quoted(file);
  return result;
}

void apply_to_entry(Viewer& viewer, const Record& entry) {
  platform::Console& console = viewer.platform.console;
  console.clear_screen();
  CommandLine command = compose_command_line(viewer.apply_command, viewer.source_dir, entry.path);
  if (!command.refusal.empty()) {
    console.move_to(1, 1);
    console.write(command.refusal);
  } else if (command.line.size() > kCommandLineLimit) {
    console.move_to(1, 1);
    console.write("Not applied: the command line is longer than 123 characters");
  } else {
    viewer.platform.shell.run(command.line);
  }
  console.move_to(1, kStatusRow);
  console.write(kPause);
  console.clear_to_end_of_row();
  viewer.platform.keyboard.read_key();
  console.clear_screen();
}

// The typed text follows the prompt. When it no longer fits before
// kLastEchoColumn, the field shows '<' and the end of the text, so that
// the cursor stays after the last character typed.
std::optional<std::string> prompt_command(Viewer& viewer, std::string_view prompt) {
  platform::Console& console = viewer.platform.console;
  platform::Keyboard& keyboard = viewer.platform.keyboard;
  console.move_to(1, kStatusRow);
  console.clear_to_end_of_row();
  console.move_to(1, kStatusRow);
  console.write(prompt);
  const int field_column = static_cast<int>(prompt.size()) + 1;
  // For a prompt of 35 characters the field begins at column 36 and has 44 columns, up to 79. The
  // prompt's size counts as its width, so it has to be plain ASCII and shorter than the row.
  const std::size_t field_width = static_cast<std::size_t>(kLastEchoColumn - field_column + 1);

  std::string input;
  auto show = [&] {
    std::string shown = tail_to_width(input, field_width, console);
    console.move_to(field_column, kStatusRow);
    console.write(shown);
    console.clear_to_end_of_row();
  };
  for (;;) {
    int key = keyboard.read_key();
    bool erase = key == kBackspace;
    // The scan code is read even when it is not Left, or it would be taken for the next typed key.
    if (key == 0) erase = keyboard.read_key() == platform::kLeft;
    if (key == kEnter) return input;
    if (key == kEsc || key == kCtrlC) return std::nullopt;
    if (erase) {
      if (input.empty()) continue;
      input.resize(last_character_start(input, console));
    } else if (key != 0 && input.size() < kCommandInputLimit) {
      input += static_cast<char>(key);
    } else {
      continue;
    }
    show();
  }
}

}  // namespace viewer
