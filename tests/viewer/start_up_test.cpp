#include "viewer/start_up.h"

#include <gtest/gtest.h>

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

int run(FakePlatform& host, const std::vector<std::string>& arguments) {
  try {
    viewer::run_novik(host.viewer, arguments);
  } catch (const Exited& exited) {
    return exited.status;
  }
  ADD_FAILURE() << "run_novik returned";
  return -1;
}

TEST(RunNovik, WantsExactlyThreeArguments) {
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"map"}, {"map", "src"}, {"map", "src", "cat", "extra"}};
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(arguments.size());
    FakePlatform host;
    host.text_files.files["map"] = "a b\r\n";
    host.keyboard.script({});
    EXPECT_EQ(run(host, arguments), 1);
    EXPECT_EQ(host.err.text, kBanner + kUsage);
    EXPECT_FALSE(host.console.taken) << "the screen is not touched";
    EXPECT_EQ(host.text_files.seeks, 0);
  }
}

TEST(RunNovik, ATerminalThatCannotAddressTheCursorEndsWithStatus1) {
  for (const char* type : {"", "dumb"}) {
    SCOPED_TRACE(type);
    FakePlatform host;
    host.text_files.files["map"] = "a b\r\n";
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

  FakePlatform refused;
  refused.text_files.files["fifo"] = "a b\r\n";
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
    EXPECT_EQ(host.file_system.log, (std::vector<std::string>{"drive 3", "cd D:\\WORK\\TREE"}));
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(host.console.trimmed(row), "");
    EXPECT_FALSE(host.console.taken) << "the terminal is given back";
    EXPECT_EQ(host.viewer.map_input, nullptr) << "the map is closed";
  }
}

}  // namespace
}  // namespace viewer_test
