/*
 * Answers questions about the process's surroundings, asking the system afresh on each call,
 * through one shared object that has no fields of its own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/posix_console.h"

namespace platform {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    // An unset variable gives nullopt, one set to nothing an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  // As the shell looks: an empty directory of $PATH is the current one.
  bool finds_command(const std::string& command) override {
    const char* path = std::getenv("PATH");
    if (path == nullptr || command.empty() || command.find('/') != std::string::npos) {
      return false;
    }
    std::string_view dirs(path);
    for (;;) {
      std::size_t colon = dirs.find(':');
      // With no colon left, substr(0, npos) takes the whole rest. "/bin::/usr" is searched as
      // "/bin", "." and "/usr".
      std::string_view dir = dirs.substr(0, colon);
      std::string file = std::string(dir.empty() ? "." : dir) + "/" + command;
      struct stat status {};
      // Directories often pass X_OK too, hence the test for a regular file.
      if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(file.c_str(), X_OK) == 0) {
        return true;
      }
      if (colon == std::string_view::npos) return false;
      dirs.remove_prefix(colon + 1);
    }
  }

  bool is_directory(const std::string& path) override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

Environment& posix_environment() {
  static PosixEnvironment instance;
  return instance;
}

}  // namespace platform
