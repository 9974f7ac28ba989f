// NOVIK's state, one for the process, and the platform it runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/disk.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_input.h"
#include "viewer/map_index.h"

namespace viewer {

// What the viewer needs from the system; main.cpp passes the real one,
// tests pass fakes.
struct Platform {
  platform::FileSystem& file_system;
  platform::TextFiles& text_files;
  platform::Console& console;
  platform::Keyboard& keyboard;
  platform::Shell& shell;
  platform::OutputStream& err;
  platform::Process& process;
  platform::Environment& environment;
  // Where --help and --version answer.
  platform::OutputStream& out;
};

struct Viewer {
  explicit Viewer(Platform platform_in) : platform(platform_in) {}

  Platform platform;
  std::string map_path;  // as given on the command line
  std::unique_ptr<platform::TextInput> map_input;
  std::string source_dir;
  std::string apply_command;
  std::string start_dir;
  MapIndex index;  // over map_input, once the browser has built it
};

}  // namespace viewer
