/*
 * Drives run_novik from its arguments to its exit on a FakePlatform. Each case builds a new host,
 * so nothing carries over, scripts the keys and takes the exit status from run(). The status, the
 * text on err and the traces left in the host then show how far the run got: 1 stands for wrong
 * arguments or an unfit terminal, 2 for a map or source directory that cannot be used, 3 for a map
 * without usable entries.
 */
#include "viewer/start_up.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/viewer/fakes.h"

namespace viewer_test {
namespace {

const std::string kBanner = "NOVIK 1.0\n";
const std::string kUsage =
    "[Usage]: NOVIK tar-mapfile source-dir comd\n"
    "tar-mapfile\tmapfile created by KIPPA\n"
    "source-dir\tsubdir of archive files\n"
    "comd\t\tcomd you use while applying\n"
    "For example: NOVIK c:\\mytar.map c:\\mytar type\n";

// run_novik is expected to end through the process's exit, which arrives here as an Exited
// exception holding the status. A plain return is a failure of its own, and the -1 matches no
// status the tests expect.
int run(FakePlatform& host, const std::vector<std::string>& arguments) {
  try {
    viewer::run_novik(host.viewer, arguments);
  } catch (const Exited& exited) {
    return exited.status;
  }
  ADD_FAILURE() << "run_novik returned";
  return -1;
}

TEST(RunNovik, WantsOneToThreeArguments) {
  const std::vector<std::vector<std::string>> wrong = {{}, {"map", "src", "cat", "extra"}};
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(arguments.size());
    FakePlatform host;
    // The map is there and holds a good record, so the status 1 comes from the number of
    // arguments.
    host.text_files.files["map"] = "a a.061\r\n";
    host.keyboard.script({});
    EXPECT_EQ(run(host, arguments), 1);
    EXPECT_EQ(host.err.text, kBanner + kUsage);
    EXPECT_FALSE(host.console.taken) << "the screen is not touched";
    EXPECT_EQ(host.text_files.seeks, 0);
  }
}

// Without the command, the user's pager; without the source directory,
// the current one.
TEST(RunNovik, ShortFormsTakeTheCurrentDirectoryAndThePager) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> pager_variable;
    std::vector<std::string> commands;  // on the search path
    std::string want_line;
  } cases[] = {
      {"the map alone, $PAGER", {"map"}, "most -s", {"less"}, "most -s './a.061'"},
      {"the map alone, less", {"map"}, std::nullopt, {"less", "more"}, "less './a.061'"},
      {"an empty $PAGER is none", {"map"}, "", {"less"}, "less './a.061'"},
      {"no less, more", {"map"}, std::nullopt, {}, "more './a.061'"},
      {"the map and the source", {"map", "tree"}, std::nullopt, {"less"}, "less 'tree/a.061'"},
      {"all three", {"map", "tree", "cat"}, "most", {"less"}, "cat 'tree/a.061'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = "a a.061\r\n";
    // An optional without a value leaves PAGER unset, while an empty string sets it to nothing;
    // both have to fall through to less or more.
    if (c.pager_variable) host.environment.variables["PAGER"] = *c.pager_variable;
    host.environment.commands = c.commands;
    // 13 is Enter, which applies the command to the first entry, and 'x' answers the pause after
    // it; the Esc that the keyboard gives next ends the run with 0.
    host.keyboard.script({13, 'x'});
    EXPECT_EQ(run(host, c.arguments), 0);
    EXPECT_EQ(host.shell.lines, std::vector<std::string>{c.want_line});
  }
}

// What is no map is refused before the screen is touched, with status 3,
// and a source directory that is none with status 2, as a map that does
// not open.
TEST(RunNovik, RefusesWhatIsNoMapAndASourceThatIsNoDirectory) {
  const std::string no_map = "novik: map is no map file\n";
  std::string nul_past_the_probe(64 * 1024, 'x');
  // The length is given because a string built from the bare literal would stop at the NUL. That
  // byte stands at offset 65536 + 3, just past the first 64 KiB, and a good record follows it.
  nul_past_the_probe += std::string("\n\1\2\0\3\na a.061\n", 14);
  std::string long_mapped_path;
  for (int i = 0; i < 6; ++i) long_mapped_path += "abcdefgh.1A9\\";
  long_mapped_path += "x.078";  // 83 characters, of which a record keeps 80
  // The literal with \x1a is split in two because a hex escape takes every hex digit after it, and
  // the 'a' that begins the next piece is one.
  struct Case {
    const char* name;
    std::string map;
    std::string source;
    int status;
    std::string message;
  } cases[] = {
      {"empty", "", "src", 3, no_map},
      {"white space", " \r\n\t\n", "src", 3, no_map},
      {"a NUL among records", std::string("a a.061\r\nb\0b b.062\r\n", 20), "src", 3, no_map},
      {"no line reads as a record",
       "a b\r\nc d.1\r\none\r\nx y.ABCG\r\n\x1a"
       "a a.061\n",
       "src", 3, no_map},
      {"a mapped path longer than a record keeps",
       std::string(90, 'a') + " b\r\nl " + long_mapped_path + "\r\n", "src", 0, ""},
      {"one record among lines that are none", "\x7f\x80 \xfe\r\nz\r\na a.061\r\n", "src", 0, ""},
      {"a NUL past the first 64 KiB", nul_past_the_probe, "src", 0, ""},
      {"only a directory line, refused by the index", "docs/ docs.1A9\\\r\n", "src", 3,
       "novik: map holds no file entry\n"},
      {"a source that is no directory", "a a.061\r\n", "no such dir", 2,
       "novik: no such dir is no directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = c.map;
    host.environment.not_directories = {"no such dir"};
    // With no keys scripted the next read gives Esc, so a map that is accepted ends at once with
    // status 0.
    host.keyboard.script({});
    EXPECT_EQ(run(host, {"map", c.source, "cat"}), c.status);
    EXPECT_EQ(host.err.text, kBanner + c.message);
    // Status 3 comes from two places. A map that is no map is refused before browse clears the
    // screen, while one with only directory lines is refused by build_index, after the clearing;
    // the message tells them apart.
    const bool refused_at_start = c.message == no_map || c.status == 2;
    EXPECT_EQ(host.console.clears == 0, refused_at_start) << "the screen is left alone";
  }
}

TEST(RunNovik, ATerminalThatCannotAddressTheCursorEndsWithStatus1) {
  for (const char* type : {"", "dumb"}) {
    SCOPED_TRACE(type);
    FakePlatform host;
    host.text_files.files["map"] = "a a.061\r\n";
    host.console.unaddressable = type;
    host.keyboard.script({});
    EXPECT_EQ(run(host, {"map", "src", "cat"}), 1);
    EXPECT_EQ(host.err.text,
              kBanner + "novik: this terminal cannot address the cursor (TERM=" + type + ")\n");
    EXPECT_FALSE(host.console.taken) << "the screen is not touched";
    EXPECT_EQ(host.text_files.seeks, 0);
  }
}

TEST(RunNovik, AMapThatDoesNotOpenEndsWithStatus2AndSaysWhyItWasRefused) {
  FakePlatform host;
  host.keyboard.script({});
  EXPECT_EQ(run(host, {"c:\\no such.map", "src", "cat"}), 2);
  EXPECT_EQ(host.err.text, kBanner + "Error open c:\\no such.map.\n");
  EXPECT_FALSE(host.console.taken);

  // This map exists and holds a good record, so the status 2 comes from the refusal, whose reason
  // follows the name after a colon.
  FakePlatform refused;
  refused.text_files.files["fifo"] = "a a.061\r\n";
  refused.text_files.refusals["fifo"] = "not a regular file";
  refused.keyboard.script({});
  EXPECT_EQ(run(refused, {"fifo", "src", "cat"}), 2);
  EXPECT_EQ(refused.err.text, kBanner + "Error open fifo: not a regular file.\n");
  EXPECT_FALSE(refused.console.taken);
}

TEST(RunNovik, AMapWithoutFileEntriesEndsWithStatus3AfterTheStatusLine) {
  FakePlatform host;
  host.text_files.files["map"] = "docs/ docs.1A9\\\r\n";
  host.keyboard.script({});
  EXPECT_EQ(run(host, {"map", "src", "cat"}), 3);
  EXPECT_EQ(host.err.text, kBanner + "novik: map holds no file entry\n");
  // browse draws the status line before it builds the index, so row 25 still shows it when the run
  // ends.
  EXPECT_EQ(host.console.trimmed(25).substr(0, 6), "NOVAP:");
  EXPECT_EQ(host.console.give_backs, 1);
  EXPECT_TRUE(host.file_system.log.empty()) << "the start directory is not restored";
}

// Every key that ends the run ends it the same way, Ctrl-C with the
// status of an interrupt; the ScriptedKeyboard's Esc after it is never read.
TEST(RunNovik, EachQuitKeyReturnsToTheStartDirectoryAndClearsTheScreen) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int status;
  } cases[] = {{"Esc", {27}, 0}, {"q", {'q'}, 0}, {"F10", {0, 68}, 0}, {"Ctrl-C", {3}, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = "a a.061\r\n";
    host.file_system.current = "D:\\WORK\\TREE";
    host.keyboard.script(c.keys);
    EXPECT_EQ(run(host, {"map", "src", "cat"}), c.status);
    EXPECT_TRUE(host.keyboard.key_waiting()) << "the run ended at the key";
    EXPECT_EQ(host.err.text, kBanner);
    // Drives count from A as 0, which makes D: drive 3, and the drive is selected before the
    // directory is changed.
    EXPECT_EQ(host.file_system.log, (std::vector<std::string>{"drive 3", "cd D:\\WORK\\TREE"}));
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(host.console.trimmed(row), "");
    EXPECT_FALSE(host.console.taken) << "the terminal is given back";
    EXPECT_EQ(host.viewer.map_input, nullptr) << "the map is closed";
  }
}

}  // namespace
}  // namespace viewer_test
