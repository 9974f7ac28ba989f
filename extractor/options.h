// kippa's command line: the option letters, the words they take, and the
// texts that tell them (the usage of a command-line error, --help).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/output_stream.h"

namespace kippa {

// Set only while the command line is read.
struct RunOptions {
  // A whole argument "--help" or "--version" asks for that alone: the first
  // of them wins, and nothing is read or made.
  enum class Request { kRun, kHelp, kVersion };
  Request request = Request::kRun;
  bool extract_files = false;
  bool list_names = false;
  bool verbose_listing = false;
  // `c`: write an archive of the tree, under the map's names.
  bool create_archive = false;
  // `o`: the original archive, whose header values the unchanged members
  // keep.
  std::optional<std::string> old_archive_path;
  int dir_name_length = 8;
  // `k`: a component that DOS can hold as it stands is stored so.
  bool keep_short_names = false;
  std::optional<std::string> archive_path;
  std::optional<std::string> map_path;
  // The patterns of `p`: when there are any, only the members that one of
  // them matches are taken (selection.h).
  std::vector<std::string> patterns;
  // The directory of `C`, entered before the tree is made; the archive's
  // and the map's paths are taken from where the run started.
  std::optional<std::string> directory;
  // The FAT image of `i` that the tree goes into instead, made first at
  // the size of `s`; `l` gives its entries long names.
  std::optional<std::string> image_path;
  std::optional<std::string> image_size;
  bool long_names = false;
  // Why the command line is refused before anything is read or made (an
  // argument that cannot be a group of option letters), the whole line of
  // the message; empty when it is not.
  std::string refusal;
};

// One option letter. An argument is a group of them (`tvf`); a letter that
// takes a word takes the next argument whole, and the rest of its group
// is not read.
struct OptionLetter {
  char letter;
  // The word it takes, as --help names it ("ARCHIVE"), or nullptr.
  const char* word;
  // Its line of --help.
  const char* help;
  // Sets the option. `word` is the argument taken, or nullptr when the
  // letter takes one and none follows.
  void (*set)(RunOptions& options, const std::string* word);
};

// Every option letter but the digits of the directory-name length; a new
// option is a new row.
std::span<const OptionLetter> option_letters();

// The usage text that a command-line error prints.
extern const char* const kUsageText;

// What `kippa --help` prints: the synopsis, one line for each option, the
// archives read, examples and the exit statuses.
std::string help_text();

// Reads the options of `args` (argument 0 excluded), warning on the error
// stream of every unknown letter of a group.
RunOptions parse_options(const std::vector<std::string>& args, platform::OutputStream& err);

}  // namespace kippa
