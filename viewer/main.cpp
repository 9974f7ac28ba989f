// NOVIK on a POSIX host: the real platform wired to the viewer.
#include <string>
#include <vector>

#include "platform/posix.h"
#include "platform/posix_console.h"
#include "viewer/browser.h"
#include "viewer/start_up.h"

int main(int argc, char** argv) {
  // Done first, because a file opened while descriptor 0, 1 or 2 is closed would take that number
  // and mix with the standard streams.
  platform::open_missing_standard_streams();
  viewer::Viewer novik(viewer::Platform{
      .file_system = platform::posix_file_system(),
      .text_files = platform::posix_text_files(),
      .console = platform::posix_console(viewer::screen_row_plan()),
      .keyboard = platform::posix_console_keyboard(),
      .shell = platform::posix_shell(),
      .err = platform::standard_error(),
      .process = platform::posix_process(),
      .environment = platform::posix_environment(),
      .out = platform::standard_output(),
  });
  // argv[0] is left out, so run_novik counts what was typed after the program name. It ends the
  // process through exit rather than by returning.
  viewer::run_novik(novik, std::vector<std::string>(argv + 1, argv + argc));
}
