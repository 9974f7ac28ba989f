// The statuses a run ends with, and the failure exits through which every
// part of the extractor ends a run.
//
// After a second interrupt every read and write fails, whatever the member
// was in: each failure exit then ends the run the same way, with "DOS
// Error: Interrupted system call" and the status of the signal.
#pragma once

#include <string>

#include "platform/disk.h"
#include "platform/keyboard.h"
#include "platform/output_stream.h"
#include "platform/process.h"

namespace kippa {

// Statuses that the run can end with.
enum ExitStatus {
  kStatusOk = 0,
  kStatusUsage = 1,
  kStatusSkipped = 2,  // the run went on to its end, but skipped a member
  kStatusOpen = 3,
  kStatusMemory = 4,
  kStatusReadWrite = 5,
  kStatusShort = 6,
  kStatusNoFat = 7,  // the image holds no FAT file system, or a damaged one
  kStatusDirectory = 30,
  kStatusCreate = 40,
  kStatusFileTime = 100,
  kStatusNoReturn = 255,
  kStatusSignalBase = 128,  // plus the number of the signal that ended the run
};

// What a failure exit lets settle before it writes its text: the members
// whose files are made out of order (tree/member_files.h) are made what the
// one-at-a-time run leaves, or undone.
class BeforeFailure {
 public:
  virtual void before_failure() = 0;

 protected:
  ~BeforeFailure() = default;
};

// What a failure exit settles once the members' files are (BeforeFailure)
// and before its text: the map and the tree are made to agree (the map's
// lines written out, and the files that no line of it names removed).
class AfterFailure {
 public:
  // The file of the member in hand, stored as `mapped_path`, failed as it
  // was written: it goes, with its map line.
  virtual void lose_file(const std::string& mapped_path) = 0;

  // Settles the map and the tree; the text to tell after the failure's own
  // (the map's failure, the files removed), empty for none.
  virtual std::string after_failure() = 0;

 protected:
  ~AfterFailure() = default;
};

// What the failure exits use, one per run.
struct FailureExits {
  platform::FileSystem& file_system;  // whose error_text() the DOS Error line gives
  platform::Keyboard& keyboard;
  platform::Process& process;
  platform::OutputStream& err;
  BeforeFailure* before_failure = nullptr;
  AfterFailure* after_failure = nullptr;
};

// "DOS Error: <text>\n", the line of a failure whose system text is `text`.
std::string dos_error(const std::string& text);

// Writes "DOS Error: <the system's text>\n" and ends the process.
[[noreturn]] void fail_system(const FailureExits& exits, int status);

// The same with the text of the system's error number `error_number`.
[[noreturn]] void fail_system(const FailureExits& exits, int status, int error_number);

// Both after `context`, a line that names the file that failed ("kippa:
// cannot open the archive a.tar\n").
[[noreturn]] void fail_system(const FailureExits& exits, int status, const std::string& context);
[[noreturn]] void fail_system(const FailureExits& exits, int status, const std::string& context,
                              int error_number);

// Writes `message` as it stands, and what the map and the tree settle to
// after it (AfterFailure), and ends the process with `status`.
[[noreturn]] void fail_message(const FailureExits& exits, int status, const std::string& message);

// After a second interrupt: "DOS Error: Interrupted system call" and the
// status of the signal.
[[noreturn]] void fail_aborted(const FailureExits& exits);

}  // namespace kippa
