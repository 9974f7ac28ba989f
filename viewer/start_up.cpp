/*
 * Takes the program from its command line to its exit status. The arguments are checked in stages,
 * each refusal writing its message to err and ending the process with its own status, so the
 * browser starts only with an open map and an accepted source directory. The stages fill the
 * Viewer, which browse then works on. What browse returns becomes the exit status, once the map is
 * released and the starting directory and the console are restored.
 */
#include "viewer/start_up.h"

#include <cctype>
#include <optional>

#include "viewer/browser.h"
#include "viewer/map_index.h"

namespace viewer {
namespace {

constexpr char kBanner[] = "NOVIK 1.0\n";
constexpr char kUsage[] =
    "[Usage]: NOVIK tar-mapfile source-dir comd\n"
    "tar-mapfile\tmapfile created by KIPPA\n"
    "source-dir\tsubdir of archive files\n"
    "comd\t\tcomd you use while applying\n"
    "For example: NOVIK c:\\mytar.map c:\\mytar type\n";
constexpr std::size_t kStartDirLimit = 79;

// What `novik --help` prints.
constexpr char kHelp[] =
    "Usage: novik MAP [SOURCE-DIR [COMMAND]]\n"
    "       novik --help | --version\n"
    "Browse the files of a map that kippa x wrote, by their archive paths, and run\n"
    "COMMAND on the file under the cursor.\n"
    "\n"
    "  MAP         the map file (archive path, mapped path on each line)\n"
    "  SOURCE-DIR  the directory the extraction was made in (default .)\n"
    "  COMMAND     the apply command, such as cat, less or 'wc -l'\n"
    "              (default $PAGER, else less, else more)\n"
    "\n"
    "Keys: Up/Down or k/j, PgUp/PgDn or b/space, Home/End or g/G move; Enter runs\n"
    "COMMAND on the file; Ins or ! types a new command (Esc cancels); / and ?\n"
    "search the archive paths forward and backward (in any case unless the text\n"
    "has a capital), n and N again; Esc, q or F10 end, Ctrl-C too (status 130).\n"
    "\n"
    "Examples:\n"
    "  novik a.map                      page through the files with $PAGER\n"
    "  novik a.map tree cat             the tree was made in ./tree\n"
    "  novik a.map . 'grep -n TODO'     a command with its options\n"
    "\n"
    "Exit status:\n"
    "  0    ended with Esc, q or F10\n"
    "  1    a command-line error (the usage), or a terminal that cannot address\n"
    "       the cursor\n"
    "  2    the map cannot be opened, is no regular file, or SOURCE-DIR is no\n"
    "       directory\n"
    "  3    the map is no map file, holds no file entry, or its index does not fit\n"
    "       in memory\n"
    "  130  ended by Ctrl-C\n"
    "\n"
    "The reference: man novik\n";

// The apply command when none is given: the user's pager.
std::string pager(platform::Environment& environment) {
  // An unset PAGER and an empty one are treated alike. "more" is the last resort and is returned
  // without a check that it exists.
  std::optional<std::string> chosen = environment.variable("PAGER");
  if (chosen && !chosen->empty()) return *chosen;
  return environment.finds_command("less") ? "less" : "more";
}

}  // namespace

void run_novik(Viewer& viewer, const std::vector<std::string>& arguments) {
  Platform& platform = viewer.platform;
  // The banner goes to err, so out carries nothing but the answer to --help or --version.
  platform.err.write(kBanner);
  // A whole argument --help or --version answers alone, as kippa's do.
  for (const std::string& argument : arguments) {
    // This runs before the count is checked, so five arguments with --help among them still get
    // the help. The comparison is with the whole argument: a command such as 'ls --help' does not
    // match. When both options are given, the first one is answered.
    if (argument == "--help" || argument == "--version") {
      platform.out.write(argument == "--help" ? kHelp : "novik 1.0\n");
      platform.out.flush();
      platform.process.exit(0);
    }
  }
  if (arguments.empty() || arguments.size() > 3) {
    platform.err.write(kUsage);
    // The code below relies on exit not returning: with no arguments, arguments[0] would read past
    // an empty vector.
    platform.process.exit(1);
  }
  if (std::optional<std::string> type = platform.console.unaddressable_terminal()) {
    platform.err.write(platform::format(
        "novik: this terminal cannot address the cursor (TERM=%s)\n", type->c_str()));
    platform.process.exit(1);
  }
  viewer.map_path = arguments[0];
  viewer.map_input = platform.text_files.open_text(arguments[0]);
  viewer.source_dir = arguments.size() > 1 ? arguments[1] : ".";
  viewer.apply_command = arguments.size() > 2 ? arguments[2] : pager(platform.environment);
  if (viewer.map_input == nullptr) {
    // An empty refusal means there is no reason to give, and the shorter message is written.
    std::string refusal = platform.text_files.refusal();
    if (refusal.empty()) {
      platform.err.write(platform::format("Error open %s.\n", arguments[0].c_str()));
    } else {
      platform.err.write(
          platform::format("Error open %s: %s.\n", arguments[0].c_str(), refusal.c_str()));
    }
    platform.process.exit(2);
  }
  // The probe rewinds the input when done, so the map is still at its start afterwards.
  if (!reads_as_map(*viewer.map_input)) {
    platform.err.write(platform::format("novik: %s is no map file\n", arguments[0].c_str()));
    platform.process.exit(3);
  }
  // A source that begins with "::" is the root of a disk image as mtools
  // names it (novik MAP :: 'mtype -i disk.img'): the command finds the
  // files, not the host.
  const bool image_source = viewer.source_dir.rfind("::", 0) == 0;
  if (!image_source && !platform.environment.is_directory(viewer.source_dir)) {
    platform.err.write(platform::format("novik: %s is no directory\n", viewer.source_dir.c_str()));
    platform.process.exit(2);
  }
  viewer.start_dir = platform.file_system.current_dir().substr(0, kStartDirLimit);

  const int status = browse(viewer);

  // An index built over this input holds a plain pointer to it, so viewer.index must not read
  // entries from here on.
  viewer.map_input.reset();
  if (!viewer.start_dir.empty()) {
    // The cast keeps toupper defined for bytes above 127. For "c:\work" the letter is 'C', and
    // drive 2 is selected before the directory is changed.
    int letter = std::toupper(static_cast<unsigned char>(viewer.start_dir[0]));
    platform.file_system.select_drive(letter - 'A');
    platform.file_system.change_dir(viewer.start_dir);
  }
  platform.console.clear_screen();
  platform.console.give_back();
  platform.process.exit(status);
}

}  // namespace viewer
