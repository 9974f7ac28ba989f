// kippa: wires the POSIX platform to the extractor.
#include <string>
#include <vector>

#include "extractor/run.h"
#include "platform/posix.h"

int main(int argc, char** argv) {
  const kippa::Platform platform{platform::posix_file_system(), platform::posix_poll_keyboard(),
                                 platform::posix_process(), platform::standard_output(),
                                 platform::standard_error()};
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = kippa::run_extractor(platform, args);
  platform.process.exit(status);
}
