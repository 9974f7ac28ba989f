// Applying the apply command to an entry's file, and asking for a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "viewer/viewer.h"

namespace viewer {

constexpr std::size_t kCommandLineLimit = 123;  // what the interpreter takes
constexpr std::size_t kCommandInputLimit = 80;

// The command line for the file that `entry_path` names under
// `source_dir`: the apply command unchanged, a blank, and the file as one
// argument that /bin/sh takes literally. The map's backslashes become
// slashes, a file name that would begin with '-' gets "./" in front, and
// the whole is single-quoted (a quote inside as '\'').
//
// `refusal` is empty when the line may run; otherwise it says why the
// entry names no file that may be given to a command: it has no mapped
// path, or its mapped path climbs out of the source directory with "..".
struct CommandLine {
  std::string line;
  std::string refusal;
};
CommandLine compose_command_line(std::string_view apply_command, std::string_view source_dir,
                                 std::string_view entry_path);

// Runs the apply command on the file of `entry`, then waits for a key
// under "Press any key to continue..." and clears the screen. A line
// longer than kCommandLineLimit is not run.
void apply_to_entry(Viewer& viewer, const Record& entry);

// Asks on row 25 for a line of at most kCommandInputLimit characters,
// with Backspace and Left to take the last one back, and returns it when
// Enter is pressed; nothing when Esc or Ctrl-C cancels the prompt.
std::optional<std::string> prompt_command(Viewer& viewer, std::string_view prompt);

}  // namespace viewer
