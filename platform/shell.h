// The command interpreter.
//
// Abstract so that tests can replace it.
#pragma once

#include <string>

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `command_line` through the command interpreter and waits until it
  // has ended. The command gets the terminal in its normal mode, and the
  // program takes the terminal back afterwards. The result is the
  // interpreter's exit status, or -1 when it could not be started or ended
  // by a signal.
  virtual int run(const std::string& command_line) = 0;
};

}  // namespace platform
