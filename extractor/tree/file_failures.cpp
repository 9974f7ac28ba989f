/*
 * Turns a failed step on a member's file into the end of the run. Both public fail_file()
 * overloads lead to one function that picks status and wording and hands them to the failure
 * exits; they differ only in whether an error number is given.
 */
#include "extractor/tree/file_failures.h"

#include "extractor/naming/printable.h"

namespace kippa {

std::string file_failure_text(std::string_view name, std::string_view mapped_path,
                              const char* doing) {
  return platform::format("kippa: %s: cannot %s its file %s\n", printable(name).c_str(), doing,
                          printable(mapped_path).c_str());
}

namespace {

[[noreturn]] void fail_file(const FailureExits& failures, platform::FileStep step,
                            std::string_view name, std::string_view mapped_path,
                            const int* error_number) {
  int status = kStatusReadWrite;
  const char* doing = "write";
  // Must come before the exits, which do not return: the map ledger notes the line of the broken
  // file here, and its after_failure() then removes both.
  if ((step == platform::FileStep::kWrite || step == platform::FileStep::kShort) &&
      failures.after_failure != nullptr) {
    failures.after_failure->lose_file(std::string(mapped_path));
  }
  switch (step) {
    case platform::FileStep::kShort:
      // Ends the run here, so control does not fall into the next case.
      fail_message(failures, kStatusShort,
                   platform::format("\n %s is lost while writing\n", printable(name).c_str()));
    case platform::FileStep::kExists:
    case platform::FileStep::kCreate:
      status = kStatusCreate;
      doing = "create";
      break;
    case platform::FileStep::kTime:
      status = kStatusFileTime;
      doing = "set the time of";
      break;
    // A failed write keeps the status and verb set at the top.
    default: break;
  }
  const std::string context = file_failure_text(name, mapped_path, doing);
  // Null means the system's last error; a pointer lets 0 be passed as a number too.
  if (error_number == nullptr) fail_system(failures, status, context);
  fail_system(failures, status, context, *error_number);
}

}  // namespace

void fail_file(const FailureExits& failures, platform::FileStep step, std::string_view name,
               std::string_view mapped_path) {
  fail_file(failures, step, name, mapped_path, nullptr);
}

void fail_file(const FailureExits& failures, platform::FileStep step, std::string_view name,
               std::string_view mapped_path, int error_number) {
  fail_file(failures, step, name, mapped_path, &error_number);
}

}  // namespace kippa
