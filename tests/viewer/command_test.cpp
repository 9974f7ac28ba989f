#include "viewer/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix_console.h"
#include "tests/viewer/fakes.h"
#include "viewer/start_up.h"

namespace viewer_test {
namespace {

namespace fs = std::filesystem;

// The apply command goes in as it stands, so its pipes and options keep working, while directory
// and path together become one quoted word. Backslashes turn into slashes in the entry path only:
// the one in c:\mytar stays. A source that begins with '-' gets "./" in front. Names such as
// "..2E" and "a..b" pass, since only a whole component of two dots climbs.
TEST(ComposeCommandLine, QuotesTheFileAsOneArgument) {
  struct Case {
    const char* apply_command;
    const char* source_dir;
    const char* entry_path;
    const char* want;
  } cases[] = {
      {"type", "c:\\mytar", "docs.1A9\\readmetx.3FC", "type 'c:\\mytar/docs.1A9/readmetx.3FC'"},
      {"cat", "/tmp/x y", "a.1\\b.2", "cat '/tmp/x y/a.1/b.2'"},
      {"cat", "src", "it's.1A", "cat 'src/it'\\''s.1A'"},
      {"cat", "-rf", "a.1", "cat './-rf/a.1'"},
      {"", "src", "a.1", " 'src/a.1'"},
      {"less -R | head", "src", "$(x);`y`*|", "less -R | head 'src/$(x);`y`*|'"},
      {"cat", "src", "\\etc.13C\\x.078", "cat 'src//etc.13C/x.078'"},
      {"cat", "src", "..2E\\a..b", "cat 'src/..2E/a..b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry_path);
    viewer::CommandLine got =
        viewer::compose_command_line(c.apply_command, c.source_dir, c.entry_path);
    EXPECT_EQ(got.line, c.want);
    EXPECT_EQ(got.refusal, "");
  }
}

// One ".." component is enough for a refusal, whichever slash divides it: "a/../x" is refused
// although it would end up below the source.
TEST(ComposeCommandLine, RefusesPathsThatNameNoFileBelowTheSource) {
  for (const char* path : {"..\\x", "a\\..\\..\\x", "a/../x", "..", ""}) {
    SCOPED_TRACE(path);
    viewer::CommandLine got = viewer::compose_command_line("cat", "src", path);
    EXPECT_NE(got.refusal, "");
  }
}

// Files whose names hold what /bin/sh would take for syntax: run through
// the real shell, the apply command sees each as one argument naming that
// file, and nothing else runs.
TEST(ComposeCommandLine, RealShellRunsOnlyTheApplyCommand) {
  fs::path work = fs::temp_directory_path() / ("novik_quoting_" + std::to_string(::getpid()));
  fs::remove_all(work);
  // The directory name holds a command too, so the quoting has to cover the source as well as the
  // entry path.
  fs::path source = work / "src dir;$(touch ran_source)";
  fs::create_directories(source);
  fs::path old_dir = fs::current_path();
  // A touch that did run would make its file in the working directory, where the listing at the
  // end finds it.
  fs::current_path(work);
  const std::string hostile[] = {
      "$(touch ran1)",      "`touch ran2`", "a;touch ran3", "b|touch ran4",   "*",
      "' ; touch ran5 ; '", "\"$HOME\"",    "-n",           "c&&touch ran6&",
  };
  platform::Shell& shell = platform::posix_shell();
  // Files of earlier rounds stay in d.1A9. When "*" comes up, four others lie beside it, and a
  // shell that expanded the name would add their text to the output.
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    fs::create_directories(source / "d.1A9");
    std::ofstream(source / "d.1A9" / name) << "text of " << name << "\n";
    viewer::CommandLine command = viewer::compose_command_line("cat >" + (work / "out").string(),
                                                               source.string(), "d.1A9\\" + name);
    ASSERT_EQ(command.refusal, "");
    EXPECT_EQ(shell.run(command.line), 0) << command.line;
    std::ifstream out(work / "out");
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_EQ(text.str(), "text of " + name + "\n");
  }
  // A source directory that begins with '-' is no option to the command.
  fs::create_directories(work / "-n" / "d.1A9");
  std::ofstream(work / "-n" / "d.1A9" / "f.1") << "numbered?\n";
  viewer::CommandLine dash =
      viewer::compose_command_line("cat >" + (work / "out").string(), "-n", "d.1A9\\f.1");
  EXPECT_EQ(shell.run(dash.line), 0) << dash.line;
  std::ifstream out(work / "out");
  std::stringstream text;
  text << out.rdbuf();
  EXPECT_EQ(text.str(), "numbered?\n");

  for (const auto& entry : fs::directory_iterator(work)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "out" || name == "-n" || name == source.filename().string())
        << "made: " << name;
  }
  // The working directory belongs to the whole process, so later tests need it put back, and it
  // must be left before it is removed.
  fs::current_path(old_dir);
  fs::remove_all(work);
}

// The screen while the key that ends the pause is awaited. Each map
// ends with a line that reads as a record, so that it is a map file
// whatever the lines before it hold.
struct Pause {
  FakeConsole screen;
  std::vector<std::string> lines;
};

Pause press_enter(const std::string& map, const std::string& source, const std::string& apply,
                  std::vector<int> keys = {13, 'x'}) {
  FakePlatform host;
  host.text_files.files["map"] = map + "zz/last.txt zz.0F4\\last.1A8\r\n";
  host.keyboard.script(keys);
  host.shell.on_run = [&](const std::string&) {
    host.console.move_to(1, 1);
    host.console.write("what the command printed");
  };
  Pause pause;
  int reads = 0;
  host.keyboard.on_read = [&] {
    if (++reads == 2) pause.screen = host.console;
  };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", source, apply}), Exited);
  pause.lines = host.shell.lines;
  return pause;
}

TEST(ApplyToEntry, RunsTheLineAndPausesUnderItsOutput) {
  Pause pause = press_enter("docs/readme.txt docs.1A9\\readmetx.3FC\r\n", "c:\\mytar", "type");
  ASSERT_EQ(pause.lines.size(), 1u);
  EXPECT_EQ(pause.lines[0], "type 'c:\\mytar/docs.1A9/readmetx.3FC'");
  EXPECT_EQ(pause.screen.trimmed(1), "what the command printed");
  // The fake command writes on row 1 only, so blank rows here show that the list was cleared
  // before the command ran.
  for (int row = 2; row <= 24; ++row) EXPECT_EQ(pause.screen.trimmed(row), "");
  EXPECT_EQ(pause.screen.trimmed(25), "Press any key to continue...");
}

TEST(ApplyToEntry, RunsALineOf123CharactersAndNotOneOf124) {
  // "cat '" + source + "/a.1'" is 10 characters besides the source.
  for (std::size_t length : {123u, 124u}) {
    SCOPED_TRACE(length);
    std::string source(length - 10, 's');
    Pause pause = press_enter("a a.1\r\n", source, "cat");
    if (length == 123) {
      ASSERT_EQ(pause.lines.size(), 1u);
      EXPECT_EQ(pause.lines[0].size(), 123u);
    } else {
      EXPECT_TRUE(pause.lines.empty());
      EXPECT_EQ(pause.screen.trimmed(1),
                "Not applied: the command line is longer than 123 characters");
      for (int row = 2; row <= 24; ++row) EXPECT_EQ(pause.screen.trimmed(row), "");
      EXPECT_EQ(pause.screen.trimmed(25), "Press any key to continue...");
    }
  }
}

TEST(ApplyToEntry, CountsTheQuotingInTheLimit) {
  // Each quote in the name costs three more characters on the line.
  std::string source(103, 's');
  // Both names have ten characters, so without the added quoting each line is 5 + 103 + 12 = 120
  // long. The two quotes add 6 and make 126, which is over 123.
  Pause plain = press_enter("a abcdefgh.1\r\n", source, "cat");
  Pause quoted = press_enter("a ab'cd'ef.1\r\n", source, "cat");
  EXPECT_EQ(plain.lines.size(), 1u);
  EXPECT_TRUE(quoted.lines.empty());
}

TEST(ApplyToEntry, SaysWhyAPathIsRefused) {
  Pause climbing = press_enter("a ..\\..\\etc\\passwd\r\n", "src", "cat");
  EXPECT_TRUE(climbing.lines.empty());
  EXPECT_EQ(climbing.screen.trimmed(1),
            "Not applied: the mapped path climbs out of the source directory (..).");
  EXPECT_EQ(climbing.screen.trimmed(25), "Press any key to continue...");

  // The second line has no mapped path. Down (0, 80) moves to it, Enter tries to apply it, and the
  // empty path is refused.
  Pause missing = press_enter("a x\r\nlast\r\n", "src", "cat", {0, 80, 13, 'x'});
  EXPECT_TRUE(missing.lines.empty());
}

// The map emptied while the viewer shows it: Enter on an entry whose
// record is gone runs nothing, least of all another entry's file.
TEST(ApplyToEntry, AnEntryGoneFromTheMapRunsNothing) {
  FakePlatform host;
  host.text_files.files["map"] = numbered_map(30);
  host.keyboard.script({0, 79, 13, 'x'});
  FakeConsole list;
  FakeConsole pause;
  int reads = 0;
  // The index exists before the first read, so its 30 entries stay when the text is cleared there.
  // After End (0, 79), read 3 sees entries 11 to 30 on rows 1 to 20, and read 4 comes at the
  // pause.
  host.keyboard.on_read = [&] {
    ++reads;
    if (reads == 1) static_cast<StringTextInput&>(*host.viewer.map_input).data().clear();
    if (reads == 3) list = host.console;
    if (reads == 4) pause = host.console;
  };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "tree", "cat"}), Exited);
  EXPECT_TRUE(host.shell.lines.empty());
  for (int row = 1; row <= 20; ++row) {
    // The numbers follow from the position in the index and remain; the names have to come from
    // the map and are blank.
    EXPECT_EQ(list.trimmed(row), platform::format("%5d", row + 10)) << "row " << row;
  }
  EXPECT_EQ(list.trimmed(21), "tree\\");
  EXPECT_EQ(list.trimmed(22), "");
  EXPECT_EQ(pause.trimmed(1), "Not applied: this entry has no mapped path.");
}

TEST(ApplyToEntry, AnExtendedKeyEndsThePauseAndItsScanCodeIsAnOrdinaryKey) {
  FakePlatform host;
  host.text_files.files["map"] = numbered_map(5);
  // Enter, then Down at the pause: 0 ends the pause, 80 ('P') does nothing.
  host.keyboard.script({13, 0, 80});
  FakeConsole screen;
  host.keyboard.on_read = [&] { screen = host.console; };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
  EXPECT_EQ(host.shell.lines.size(), 1u);
  EXPECT_EQ(screen.row, 1) << "the cursor stays on entry 1";
  EXPECT_EQ(screen.trimmed(1), "    1 dir/file1.txt");
  EXPECT_EQ(screen.trimmed(21), "src\\dir.1A9\\file1.123");
  EXPECT_EQ(screen.text(25).substr(0, 6), "NOVAP:");
  // The screen is drawn anew after the pause: the status line first, then
  // the list, the position and the detail rows, and the position and the
  // detail rows again after 'P'.
  std::vector<int> want{25, 25, 1, 2, 3, 4, 5, 23, 21, 22, 23, 21, 22};
  EXPECT_EQ(screen.rows_written, want);
}

// The prompt on row 25 after Ins, and the command it makes.
struct Prompted {
  std::string apply_command;
  FakeConsole screen;  // before Enter ends the input
  std::vector<std::string> lines;
};

Prompted type_at_prompt(std::vector<int> typed, std::vector<int> after = {}, bool utf8 = false) {
  FakePlatform host;
  host.console.utf8 = utf8;
  host.text_files.files["map"] = numbered_map(3);
  std::vector<int> keys{0, 82};
  keys.insert(keys.end(), typed.begin(), typed.end());
  keys.push_back(13);
  keys.insert(keys.end(), after.begin(), after.end());
  host.keyboard.script(keys);
  Prompted prompted;
  std::size_t reads = 0;
  host.keyboard.on_read = [&] {
    // This is the read for Enter: the Esc of script() is not in keys, and the keys in after are
    // subtracted. With 'l' and 's' typed it is read 5, after two for Ins and two letters.
    if (++reads == keys.size() - after.size()) prompted.screen = host.console;
  };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
  prompted.apply_command = host.viewer.apply_command;
  prompted.lines = host.shell.lines;
  return prompted;
}

std::vector<int> text_keys(const std::string& text) {
  return std::vector<int>(text.begin(), text.end());
}

// These 35 characters leave 45 columns of row 25 for the input.
const std::string kPrompt = "Enter DOS Commands while applying :";

TEST(PromptCommand, EchoesAfterThePromptAndEditsTheEnd) {
  Prompted typed = type_at_prompt({'l', 's', 8, 'e', 's', 's'});
  EXPECT_EQ(typed.apply_command, "less");
  EXPECT_EQ(typed.screen.trimmed(25), kPrompt + "less");
  EXPECT_EQ(typed.screen.column, 40);

  Prompted left = type_at_prompt({'a', 'b', 0, 75, 0, 72, 'c'});
  EXPECT_EQ(left.apply_command, "ac") << "Left takes a character back, Up is ignored";

  Prompted empty_backspace = type_at_prompt({8, 8, 'x'});
  EXPECT_EQ(empty_backspace.apply_command, "x");
}

// Ins and '!' ask for the command; Esc and Ctrl-C cancel, keeping the one
// before; the keys that act in the list are characters here, the other
// extended keys nothing.
TEST(PromptCommand, EscAndCtrlCCancelAndOtherKeysAreText) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string want;
  } cases[] = {
      {"Ins, Esc", {0, 82, 'v', 'i', 27}, "cat"},
      {"!, Ctrl-C", {'!', 'v', 'i', 3}, "cat"},
      {"!, Enter", {'!', 'v', 'i', 13}, "vi"},
      {"the list's keys are text", {'!', 'q', 'j', 'k', 'G', ' ', 'b', '!', '/', 13}, "qjkG b!/"},
      {"F10 and Ins are ignored", {0, 82, 'a', 0, 68, 0, 82, 'b', 13}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = numbered_map(3);
    host.keyboard.script(c.keys);
    FakeConsole screen;
    host.keyboard.on_read = [&] { screen = host.console; };
    EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
    EXPECT_EQ(host.viewer.apply_command, c.want);
    EXPECT_EQ(screen.text(25).substr(69, 10), "[" + (c.want + "        ").substr(0, 8) + "]");
    EXPECT_EQ(screen.trimmed(1), "    1 dir/file1.txt") << "the list stays";
    EXPECT_TRUE(host.shell.lines.empty());
  }
}

// One Backspace or Left removes all three bytes of a wide character, but only the accent of an
// accented letter. The console shows a broken sequence byte by byte, so of 0xE6 0x97 only the 0x97
// goes.
TEST(PromptCommand, BackspaceTakesBackWhatTheScreenShowsAsOneCharacter) {
  struct Case {
    const char* name;
    bool utf8;
    std::vector<int> typed;
    std::string want;
  } cases[] = {
      {"a two-byte character", true, {'a', 0xC3, 0xA9, 8, 'b'}, "ab"},
      {"a wide character, by Left", true, {'a', 0xE6, 0x97, 0xA5, 0, 75, 'b'}, "ab"},
      {"a joining accent alone", true, {'e', 0xCC, 0x81, 8}, "e"},
      {"a byte of no character", true, {'a', 0xA9, 8}, "a"},
      {"a sequence cut short", true, {'a', 0xE6, 0x97, 8}, "a\xE6"},
      {"one byte each where names are not UTF-8", false, {'a', 0xC3, 0xA9, 8}, "a\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type_at_prompt(c.typed, {}, c.utf8).apply_command, c.want);
  }
}

TEST(PromptCommand, TakesAtMost80CharactersAndShowsTheEndOfALongOne) {
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += static_cast<char>('a' + i % 26);
  std::vector<int> keys = text_keys(eighty + "X");
  Prompted full = type_at_prompt(keys);
  EXPECT_EQ(full.apply_command, eighty) << "the 81st character is ignored";
  // Of the 45 columns after the prompt, the first holds '<' because text is hidden on the left, 43
  // hold the end of the command and the last stays blank. The first 37 characters are out of
  // sight.
  EXPECT_EQ(full.screen.text(25), kPrompt + "<" + eighty.substr(80 - 43) + " ");
  EXPECT_EQ(full.screen.overflows, 0);

  // Backspace and Left take 80 characters to 78. Had the ignored X been counted, 79 would be left.
  keys.push_back(8);
  keys.push_back(0);
  keys.push_back(75);
  Prompted erased = type_at_prompt(keys);
  EXPECT_EQ(erased.apply_command, eighty.substr(0, 78));
}

TEST(PromptCommand, AnEmptyCommandMakesTheFileTheCommand) {
  // The Enter in the second list applies entry 1. The space after the empty command stays, and the
  // shell takes the quoted file itself as the command.
  Prompted empty = type_at_prompt({}, {13, 'x'});
  EXPECT_EQ(empty.apply_command, "");
  EXPECT_EQ(empty.screen.trimmed(25), kPrompt);
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.lines[0], " 'src/dir.1A9/file1.123'");
}

TEST(PromptCommand, StatusLineShowsAnEmptyCommandAsBlanks) {
  FakePlatform host;
  host.text_files.files["map"] = numbered_map(3);
  host.keyboard.script({0, 82, 13});
  FakeConsole screen;
  host.keyboard.on_read = [&] { screen = host.console; };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
  // Columns 70 to 80: eight blanks in brackets, then a blank last column.
  EXPECT_EQ(screen.text(25).substr(69), "[        ] ");
}

}  // namespace
}  // namespace viewer_test
