/*
 * Reads the command line into RunOptions and writes the help, both from one table of option
 * letters, so the two cannot disagree on which letters exist. Each argument is first tested as a
 * whole for --help, --version and refusal, then read letter by letter; a row's function stores the
 * setting, and a letter with a word uses up the next argument. Parsing does not stop at an error:
 * the first refusal and the first request are recorded for the caller to act on, and unknown
 * letters only draw a warning.
 */
#include "extractor/options.h"

#include <array>

#include "extractor/naming/printable.h"

namespace kippa {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to its source file.
const char* const kUsageText =
    "Usage: tar [txv|f filespec|g maptable|<num>]\n"
    "You should supply one of b, t or x optionsand include f (filename) option\n"
    "f file\tspecify the target archive file's name\n"
    "g map\tspecify the global fname mapping file (must supply with extract option)\n"
    "t\tlist a table of content of an archive\n"
    "x\textract files from archive\n"
    "v\tverbose the file now process\n"
    "<num>\tnum is the most length of directory name\n";

namespace {

// A letter that takes a word and stands in the last argument leaves its
// value absent, even when an earlier one gave it.
void take_word(std::optional<std::string>& value, const std::string* word) {
  // With "f a.tar f" the second f has no word after it, so the archive path ends up absent rather
  // than a.tar.
  if (word != nullptr) {
    value = *word;
  } else {
    value.reset();
  }
}

// The order of rows is the order of the --help lines. Letters must be unique, because find_letter
// returns the first match, and the case counts: c and C are different options. The lambdas capture
// nothing, which lets them convert to the plain function pointer in OptionLetter.
const std::array kOptionLetters{
    OptionLetter{'t', nullptr, "list the members (with v: the long listing)",
                 [](RunOptions& o, const std::string*) { o.list_names = true; }},
    OptionLetter{'x', nullptr, "extract the members and write the map (needs g)",
                 [](RunOptions& o, const std::string*) { o.extract_files = true; }},
    OptionLetter{'v', nullptr, "the long listing: mode, ids, size, time, path",
                 [](RunOptions& o, const std::string*) { o.verbose_listing = true; }},
    OptionLetter{'c', nullptr, "write an archive of the tree under the map's names (needs g, f)",
                 [](RunOptions& o, const std::string*) { o.create_archive = true; }},
    OptionLetter{'k', nullptr, "keep a name that DOS can hold as it stands (GAME.EXE, main.c)",
                 [](RunOptions& o, const std::string*) { o.keep_short_names = true; }},
    OptionLetter{'f', "ARCHIVE", "the archive: a file, a pipe or a device; - is standard input",
                 [](RunOptions& o, const std::string* w) { take_word(o.archive_path, w); }},
    OptionLetter{'g', "MAP", "the map file to write (created, or emptied)",
                 [](RunOptions& o, const std::string* w) { take_word(o.map_path, w); }},
    OptionLetter{'o', "OLD", "with c: the original archive, whose headers unchanged files keep",
                 [](RunOptions& o, const std::string* w) { take_word(o.old_archive_path, w); }},
    OptionLetter{'p', "PATTERN", "take only the members that match (several p add up)",
                 [](RunOptions& o, const std::string* w) {
                   // Unlike take_word, a last p without a word leaves the earlier patterns in
                   // place.
                   if (w != nullptr) o.patterns.push_back(*w);
                 }},
    OptionLetter{'C', "DIR", "make the tree below DIR (the paths of f and g stay as typed)",
                 [](RunOptions& o, const std::string* w) { take_word(o.directory, w); }},
    OptionLetter{'i', "IMAGE", "extract into the FAT disk image IMAGE (g ::MAP: the map in it)",
                 [](RunOptions& o, const std::string* w) { take_word(o.image_path, w); }},
    OptionLetter{'s', "SIZE", "make IMAGE first: 1440K and the other floppies, or 4M to 128G",
                 [](RunOptions& o, const std::string* w) { take_word(o.image_size, w); }},
    OptionLetter{'l', nullptr, "give the image's entries long names: the archive's names",
                 [](RunOptions& o, const std::string*) { o.long_names = true; }},
};

const OptionLetter* find_letter(char letter) {
  for (const OptionLetter& option : kOptionLetters) {
    if (option.letter == letter) return &option;
  }
  // Digits have no row, so they come out as nullptr too; parse_options tests for them before it
  // warns.
  return nullptr;
}

bool is_letter_or_digit(char c) {
  // Plain ASCII ranges do not depend on the locale and, unlike std::isalnum, are well defined for
  // a negative char.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An argument that cannot be a group of option letters: a word that holds
// anything but ASCII letters, digits and dashes (a file name, a path,
// --directory=out), which would otherwise be obeyed letter by letter.
std::string refusal_of(const std::string& arg) {
  // --help and --version never get here, as parse_options takes them first.
  if (arg.starts_with("--")) {
    return "kippa: unknown option " + printable(arg) + "\n";
  }
  // A single dash is let through: "-tvf" is read as a group, where the dash draws the unknown-flag
  // warning and t, v and f still work. "a.tar" is refused for its full stop, and an empty argument
  // passes and sets nothing.
  for (char c : arg) {
    if (!is_letter_or_digit(c) && c != '-') {
      return "kippa: " + printable(arg) +
             " is no option; to take members by name put p before each\n";
    }
  }
  return std::string();
}

}  // namespace

std::span<const OptionLetter> option_letters() { return kOptionLetters; }

std::string help_text() {
  std::string text =
      "Usage: kippa t[v] f ARCHIVE [p PATTERN]...\n"
      "       kippa x[tvk][1-8] g MAP f ARCHIVE [p PATTERN]... [C DIR]\n"
      "       kippa c g MAP f NEW [o OLD] [C DIR | i IMAGE]\n"
      "       kippa x[l] g MAP f ARCHIVE i IMAGE [s SIZE] [p PATTERN]...\n"
      "       kippa --help | --version\n"
      "List a tar archive, or extract it onto a tree of DOS-style names and\n"
      "write a map file: one line per member, its archive path and its mapped path;\n"
      "or write the archive of such a tree back under the map's names.\n"
      "\n"
      "Options are letters, and one argument may hold several (tvf); a letter\n"
      "that takes a word takes the next argument.\n";
  for (const OptionLetter& option : kOptionLetters) {
    std::string head = std::string(1, option.letter);
    if (option.word != nullptr) head += std::string(" ") + option.word;
    // Pads to 12 columns, the width of the handwritten lines for "1 to 8" and "--help" below: "f
    // ARCHIVE" has 9 characters and gets 3 spaces. A longer head would still get one space before
    // its text.
    head.resize(head.size() < 12 ? 12 : head.size() + 1, ' ');
    text += "  " + head + option.help + "\n";
  }
  text +=
      "  1 to 8      the most characters kept of a directory name (default 8)\n"
      "  --help      this help; --version: the version\n"
      "\n"
      "Archives: tar (ustar, pax, GNU, old forms), plain or compressed with gzip,\n"
      "bzip2, xz, zstd, lzma or lz4, from a file, a pipe or standard input.\n"
      "\n"
      "Examples:\n"
      "  kippa tvf a.tar                       list a.tar at length\n"
      "  kippa x g a.map f a.tar C tree        extract a.tar into tree/, map in a.map\n"
      "  curl -sL URL | kippa x g a.map f - p 'src/*'   only what is under src/\n"
      "  kippa c g a.map f new.tar.gz o a.tar  the tree back, under a.tar's names\n"
      "  kippa x g ::KIPPA.MAP f a.tar i disk.img s 1440K   onto a new floppy image\n"
      "\n"
      "Exit status:\n"
      "  0    done\n"
      "  1    a command-line error (the usage), or an archive from a terminal\n"
      "  2    a member skipped, a directory whose time cannot be set, a pattern\n"
      "       that matched nothing, or a run stopped early by a key; with c, a\n"
      "       map line whose file is gone or that was skipped\n"
      "  3    the archive cannot be opened or the map file created\n"
      "  4    not enough memory\n"
      "  5    a read or a write failed, or a compressed stream is damaged\n"
      "  6    the archive is too short or no tar archive, or a disk is full\n"
      "  7    the image holds no FAT file system, or a damaged one\n"
      "  30   a directory can be neither entered nor made\n"
      "  40   a file cannot be created\n"
      "  100  a file's time cannot be set\n"
      "  128+N  ended by signal N (Ctrl-C: 130)\n"
      "  255  the return to the start directory failed\n"
      "\n"
      "The reference: man kippa\n";
  return text;
}

RunOptions parse_options(const std::vector<std::string>& args, platform::OutputStream& err) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only an argument in option position counts. After a letter that takes a word, as in "f
    // --help", it is that letter's word and is not seen here.
    if (arg == "--help" || arg == "--version") {
      if (options.request == RunOptions::Request::kRun) {
        options.request =
            arg == "--help" ? RunOptions::Request::kHelp : RunOptions::Request::kVersion;
      }
      continue;
    }
    if (const std::string refusal = refusal_of(arg); !refusal.empty()) {
      // Later refusals are dropped so that the message names the first bad argument, but the loop
      // goes on and may still find a --help.
      if (options.refusal.empty()) options.refusal = refusal;
      continue;
    }
    for (char c : arg) {
      if (const OptionLetter* option = find_letter(c)) {
        // Letters without a word leave the argument index alone, so the rest of the group is read.
        if (option->word == nullptr) {
          option->set(options, nullptr);
          continue;
        }
        // Moving i on keeps the word from being read as options itself, and from being refused for
        // a character such as the full stop in "a.tar". The pointer is into args, so a setter must
        // copy the word if it is to be kept.
        option->set(options, i + 1 < args.size() ? &args[++i] : nullptr);
        // Leaves the group even when letters remain: in "xfg a.tar" f takes a.tar and g is not
        // read.
        break;
      }
      // One digit is read at a time and the last one wins, so "12" gives a limit of 2, not 12.
      if (c >= '1' && c <= '8') {
        options.dir_name_length = c - '0';
      } else if (c == '0' || c == '9') {
        // 0 and 9 lie outside the range of limits and set the default again, even after an earlier
        // digit.
        options.dir_name_length = 8;
      } else {
        err.write(platform::format("Ignore unknown flag %c\n", c));
      }
    }
  }
  return options;
}

}  // namespace kippa
