// The extractor's run: what the platform gives it, the options of the
// command line, and the rooms that the driver composes, one instance each
// per run: the failure exits, the reading of the archive (archive/) and
// the writing of the tree (tree/).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/fail.h"
#include "extractor/options.h"
#include "extractor/run_budget.h"
#include "extractor/selection.h"
#include "extractor/tree/extraction.h"
#include "platform/character_classes.h"
#include "platform/disk.h"
#include "platform/file_writer.h"
#include "platform/image_file_system.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"
#include "platform/process.h"
#include "platform/progress_line.h"
#include "platform/tree_files.h"

namespace kippa {

struct Platform {
  platform::FileSystem& file_system;
  platform::Keyboard& keyboard;
  platform::Process& process;
  platform::OutputStream& out;
  platform::OutputStream& err;
  // Where small members' files are made by worker threads and a
  // compressed archive is read by the threads that decode it, and how many
  // threads of each; without a file writer, every file is made and the
  // archive decoded by the main thread.
  platform::FileWriter* file_writer = nullptr;
  RunBudget budget;
  // Where names are UTF-8, as the locale says, the classes of its
  // characters, which the patterns of `p` match; null where names are
  // bytes.
  const platform::CharacterClasses* utf8_classes = nullptr;
  // The tree that `c` archives and the archive it writes; without it, `c`
  // is refused.
  platform::TreeFiles* tree_files = nullptr;
  // The file system above, where the run may write into a FAT image
  // instead (i IMAGE); null where it cannot.
  platform::ImageFileSystem* image = nullptr;
  // The line that shows how far a long run has come; null shows none.
  platform::ProgressLine* progress = nullptr;
};

struct Extractor {
  explicit Extractor(const Platform& platform)
      : platform(platform),
        failures{platform.file_system, platform.keyboard, platform.process, platform.err},
        reader(platform.file_system, platform.err, failures),
        extraction(platform.file_system, platform.out, platform.err, failures) {}

  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  Platform platform;
  RunOptions options;
  FailureExits failures;
  ArchiveReader reader;
  Extraction extraction;
  Selection selection;
  std::int32_t processed_count = 0;
  // Every member taken so far, links included.
  std::int32_t members_taken = 0;
  // The same, once the member is done, for the progress line's thread.
  std::atomic<std::int32_t> members_done{0};
};

}  // namespace kippa
