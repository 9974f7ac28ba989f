/*
 * Ends a failed run: the fail_system overloads only build a text and hand it to fail_message,
 * which settles the files, writes the text and exits.
 */
#include "extractor/fail.h"

#include <cstring>

namespace kippa {

// Leaves after_failure uncalled, unlike fail_message. Signal 2, for example, gives status 128 + 2
// = 130.
void fail_aborted(const FailureExits& exits) {
  if (exits.before_failure != nullptr) exits.before_failure->before_failure();
  exits.err.write("DOS Error: Interrupted system call\n");
  exits.process.exit(kStatusSignalBase + exits.keyboard.interrupting_signal());
}

std::string dos_error(const std::string& text) {
  return platform::format("%s: %s\n", "DOS Error", text.c_str());
}

// The text is taken before fail_message() runs: undoing the pool's files
// there makes system calls of its own.
void fail_system(const FailureExits& exits, int status) {
  fail_message(exits, status, dos_error(exits.file_system.error_text()));
}

void fail_system(const FailureExits& exits, int status, int error_number) {
  // Depends on the number passed in alone, so system calls made since the error cannot change the
  // text.
  fail_message(exits, status, dos_error(std::strerror(error_number)));
}

void fail_system(const FailureExits& exits, int status, const std::string& context) {
  // Nothing is put between the two, so `context` must bring its own line end.
  fail_message(exits, status, context + dos_error(exits.file_system.error_text()));
}

void fail_system(const FailureExits& exits, int status, const std::string& context,
                 int error_number) {
  fail_message(exits, status, context + dos_error(std::strerror(error_number)));
}

void fail_message(const FailureExits& exits, int status, const std::string& message) {
  // Does not return once an abort is requested: `message` is dropped, and before_failure runs
  // once, in fail_aborted.
  if (exits.keyboard.abort_requested()) fail_aborted(exits);
  if (exits.before_failure != nullptr) exits.before_failure->before_failure();
  std::string text = message;
  if (exits.after_failure != nullptr) text += exits.after_failure->after_failure();
  exits.err.write(text);
  exits.process.exit(status);
}

}  // namespace kippa
