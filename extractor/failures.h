// The causes a run fails for, each with its text and the status it ends
// the run with: to change what a failure tells, or how it ends the run,
// change its row here.
//
// A text with %s takes the printable names of the failure (the archive,
// the member) in the order they stand; failure_text() formats it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "extractor/fail.h"

namespace kippa {

enum class Failure {
  kArchiveOpen,        // the archive: its context line before the DOS Error line
  kNotTar,             // the archive, and the start of the lines telling why
  kNotTarCompressed,   // the compression's name, after kNotTar's text
  kNotTarAr,           // the archive, twice
  kNotTarZip,          // the archive
  kNoMemory,           // no text of the system's
  kArchiveRead,        // the archive: its context line before the DOS Error line
  kArchiveMemory,      // the decoder ran out of memory: the DOS Error line alone
  kArchiveReadFailed,  // the DOS Error line alone
  kMemberTooShort,     // the member
  kWalkBack,           // the way back to the starting directory: the DOS Error line alone
  kMakeDirectory,      // the directory: its context line before the DOS Error line
  kOutputWrite,        // the listing's write: the DOS Error line alone
  kMapWrite,           // the map's write: the text the map's ledger tells
  kHoldDirectory,      // the roll-back's hold on the directory: the DOS Error line alone
};

struct FailureRow {
  int status;
  const char* text;
};

constexpr FailureRow failure_row(Failure cause) {
  switch (cause) {
    case Failure::kArchiveOpen: return {kStatusOpen, "kippa: cannot open the archive %s\n"};
    case Failure::kNotTar: return {kStatusShort, "kippa: %s does not look like a tar archive"};
    case Failure::kNotTarCompressed:
      return {kStatusShort, ": it is %s data, which kippa does not read"};
    case Failure::kNotTarAr:
      return {kStatusShort,
              "kippa: %s is an ar archive (a Debian package?): its files are in data.tar.*, "
              "which kippa reads: ar x %s\n"};
    case Failure::kNotTarZip:
      return {kStatusShort, "kippa: %s is a zip archive, which kippa does not read\n"};
    case Failure::kNoMemory: return {kStatusMemory, "Not enough memory\n"};
    case Failure::kArchiveRead: return {kStatusReadWrite, "kippa: cannot read the archive %s\n"};
    case Failure::kArchiveMemory: return {kStatusMemory, ""};
    case Failure::kArchiveReadFailed: return {kStatusReadWrite, ""};
    case Failure::kMemberTooShort: return {kStatusShort, "\n%s is too short\n"};
    case Failure::kWalkBack: return {kStatusDirectory, ""};
    case Failure::kMakeDirectory:
      return {kStatusDirectory, "kippa: cannot make or enter the directory %s\n"};
    case Failure::kOutputWrite: return {kStatusReadWrite, ""};
    case Failure::kMapWrite: return {kStatusReadWrite, ""};
    case Failure::kHoldDirectory: return {kStatusCreate, ""};
  }
  return {kStatusReadWrite, ""};
}

constexpr int failure_status(Failure cause) { return failure_row(cause).status; }

// The cause's text, each %s in it filled from `args` in order.
inline std::string failure_text(Failure cause, std::initializer_list<std::string_view> args = {}) {
  const std::string_view text = failure_row(cause).text;
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kippa
