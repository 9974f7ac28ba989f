// kippa: wires the POSIX platform to the extractor.
#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "extractor/run.h"
#include "platform/posix.h"

int main(int argc, char** argv) {
  platform::open_missing_standard_streams();
  platform::end_when_memory_runs_out("Not enough memory", kippa::kStatusMemory);
  const kippa::Platform platform{platform::posix_file_system(), platform::posix_poll_keyboard(),
                                 platform::posix_process(), platform::standard_output(),
                                 platform::standard_error()};
  std::vector<std::string> args(argv + 1, argv + argc);
  platform.process.exit(kippa::run_extractor(platform, args));
}
