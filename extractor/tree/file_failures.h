// The failures of a member's own file, each with its text and status, for
// the file made on the main thread and the one made again after a worker's
// failure alike.
#pragma once

#include <string>
#include <string_view>

#include "extractor/fail.h"
#include "platform/file_writer.h"

namespace kippa {

// The line before the DOS Error line when the file of the member named
// `name`, mapped to `mapped_path`, cannot be made ("create"), written
// ("write") or given its time ("set the time of").
std::string file_failure_text(std::string_view name, std::string_view mapped_path,
                              const char* doing);

// Ends the run for the step `step` of the file of the member named `name`,
// stored as `mapped_path`, that failed: kCreate (or kExists) with its
// file_failure_text() and the DOS Error line, status 40; kWrite the same,
// status 5; kTime the same, status 100; kShort, a write that took fewer
// bytes than it was given, "\n <name> is lost while writing\n" with status
// 6. The DOS Error line gives the system's text for the last failed call,
// or for `error_number`.
[[noreturn]] void fail_file(const FailureExits& failures, platform::FileStep step,
                            std::string_view name, std::string_view mapped_path);
[[noreturn]] void fail_file(const FailureExits& failures, platform::FileStep step,
                            std::string_view name, std::string_view mapped_path, int error_number);

}  // namespace kippa
