// What a program learns of its surroundings when it starts: its
// environment variables, the commands on the search path, and whether a
// path names a directory.
//
// Abstract so that tests can replace it.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of the environment variable `name`; nothing when it is not
  // set.
  virtual std::optional<std::string> variable(const std::string& name) = 0;

  // True when `command`, a name without a slash, is an executable file in
  // one of the directories of $PATH.
  virtual bool finds_command(const std::string& command) = 0;

  // True when `path` names a directory, through symbolic links.
  virtual bool is_directory(const std::string& path) = 0;
};

}  // namespace platform
