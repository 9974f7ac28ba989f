// kippa: wires the POSIX platform to the extractor.
#include <cstdlib>
#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "extractor/naming/printable.h"
#include "extractor/parallel/parallel_files.h"
#include "extractor/run.h"
#include "extractor/run_budget.h"
#include "platform/image_file_system.h"
#include "platform/posix.h"
#include "platform/posix_file_writer.h"

int main(int argc, char** argv) {
  platform::open_missing_standard_streams();
  platform::end_when_memory_runs_out("Not enough memory\n", kippa::kStatusMemory);
  // A signal or memory that ends the process leaves no file of the workers'
  // without its map line.
  platform::at_every_exit(kippa::abandon_files_in_flight);
  // KIPPA_THREADS=1 makes the run one-at-a-time (run_budget.h).
  // The host's file system, which i IMAGE turns to a FAT image.
  platform::ImageFileSystem file_system(platform::posix_file_system());
  const kippa::Platform platform{
      file_system,
      platform::posix_poll_keyboard(),
      platform::posix_process(),
      platform::standard_output(),
      platform::standard_error(),
      &platform::posix_file_writer(),
      kippa::run_budget(platform::usable_cores(), std::getenv("KIPPA_THREADS")),
      platform::posix_character_classes(),
      &platform::posix_tree_files(),
      &file_system,
      &platform::posix_progress_line()};
  kippa::show_utf8_characters(platform::utf8_locale());
  std::vector<std::string> args(argv + 1, argv + argc);
  platform.process.exit(kippa::run_extractor(platform, args));
}
