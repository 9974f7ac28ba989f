#include "viewer/browser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/viewer/fakes.h"
#include "viewer/start_up.h"

namespace viewer_test {
namespace {

struct Key {
  const char* name;
  std::vector<int> codes;
};
const Key kHome{"Home", {0, 71}};
const Key kUp{"Up", {0, 72}};
const Key kPgUp{"PgUp", {0, 73}};
const Key kEnd{"End", {0, 79}};
const Key kDown{"Down", {0, 80}};
const Key kPgDn{"PgDn", {0, 81}};
const Key kJ{"j", {'j'}};
const Key kK{"k", {'k'}};
const Key kLowerG{"g", {'g'}};
const Key kUpperG{"G", {'G'}};
const Key kSpace{"space", {' '}};
const Key kB{"b", {'b'}};

// What the screen shows while the browser waits for the next key: the
// entry numbers on the cursor's row and on row 1, and whether the list
// rows were drawn since the key before.
struct Shown {
  // Entry numbers and not screen rows: cursor 21 with top 2 means that the cursor stands on row
  // 20.
  int cursor;
  int top;
  bool redrawn;
};

struct Step {
  Key key;
  Shown want;
};

// The number fills the first five columns, padded with blanks that atoi() skips: "    1 docs"
// gives 1. A row without a number gives 0.
int number_on_row(const FakeConsole& console, int row) {
  return std::atoi(console.text(row).substr(0, 5).c_str());
}

// Starts the browser on a map of `entry_count` entries, presses the keys
// of `steps` in turn and records what the screen shows after each.
std::vector<Shown> run_keys(int entry_count, const std::vector<Key>& keys) {
  FakePlatform host;
  host.text_files.files["map"] = numbered_map(entry_count);
  std::vector<int> codes;
  for (const Key& key : keys) codes.insert(codes.end(), key.codes.begin(), key.codes.end());
  host.keyboard.script(codes);
  std::vector<Shown> shown;
  int seeks_before = 0;
  host.keyboard.on_read = [&] {
    // An extended key causes two reads. Recording at the second as well would give two screens for
    // one key and shift all later ones.
    if (host.keyboard.last_key == 0) return;  // the scan code of the same key
    int seeks = host.text_files.seeks - seeks_before;
    seeks_before = host.text_files.seeks;
    EXPECT_EQ(host.console.column, 1);
    int top = number_on_row(host.console, 1);
    // The list has 20 rows, fewer when the entries run out: one entry from top 1 gives 1, and 45
    // entries from top 26 give 20.
    int rows = std::min(20, entry_count - top + 1);
    // Moving the cursor reads one entry, for the detail rows. A redraw reads at least one list row
    // besides, so it takes two seeks or more even on a map of one entry.
    bool redrawn = seeks > 1;
    if (redrawn && !shown.empty()) {  // the first screen also rewinds twice for the index
      EXPECT_EQ(seeks, rows + 1) << "a redraw reads each list row and the cursor entry";
    }
    shown.push_back({number_on_row(host.console, host.console.row), top, redrawn});
  };
  try {
    // Does not come back until the scripted keys are used up and the browser is left; the hook
    // above fills `shown` meanwhile.
    viewer::run_novik(host.viewer, {"map", "C:\\SRC", "cat"});
  } catch (const Exited& exited) {
    EXPECT_EQ(exited.status, 0);
  }
  return shown;
}

std::vector<Key> repeat(const Key& key, int times) { return std::vector<Key>(times, key); }

TEST(Browse, MovesByTheRulesOfEachKey) {
  struct Case {
    const char* name;
    int entry_count;
    std::vector<Key> lead_in;  // keys whose screens are not checked
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"1 entry",
       1,
       {},
       {{kUp, {1, 1, true}},
        {kDown, {1, 1, true}},
        {kPgUp, {1, 1, false}},
        {kPgDn, {1, 1, false}},
        {kHome, {1, 1, false}},
        {kEnd, {1, 1, false}}}},
      {"20 entries",
       20,
       {},
       {{kUp, {20, 1, true}},
        {kDown, {1, 1, true}},
        {kPgUp, {1, 1, false}},
        {kPgDn, {1, 1, false}},
        {kEnd, {20, 1, false}},
        {kPgUp, {20, 1, false}}}},
      {"21 entries",
       21,
       {},
       {{kPgDn, {21, 2, true}},
        {kPgUp, {1, 1, true}},
        {kDown, {2, 1, false}},
        {kPgDn, {2, 2, true}}}},
      {"40 entries", 40, {}, {{kPgDn, {21, 21, true}}, {kPgDn, {21, 21, false}}}},
      {"45 entries from entry 1",
       45,
       {},
       {{kPgDn, {21, 21, true}},
        {kPgDn, {41, 26, true}},
        {kPgDn, {41, 26, false}},
        {kDown, {42, 26, false}},
        {kDown, {43, 26, false}},
        {kDown, {44, 26, false}},
        {kDown, {45, 26, false}},
        {kDown, {1, 1, true}},
        {kUp, {45, 26, true}},
        {kPgUp, {25, 6, true}},
        {kPgUp, {5, 1, true}},
        {kPgUp, {5, 1, false}},
        {kEnd, {45, 26, true}},
        {kHome, {1, 1, true}}}},
      {"45 entries, cursor on entry 20 on row 20", 45, repeat(kDown, 19), {{kDown, {21, 2, true}}}},
      {"45 entries, cursor on entry 31 on row 20",
       45,
       repeat(kDown, 30),
       {{kPgDn, {31, 26, true}}}},
      {"45 entries, cursor on entry 11 on row 1 after End and 34 times Up",
       45,
       [] {
         std::vector<Key> keys{kEnd};
         auto ups = repeat(kUp, 34);
         keys.insert(keys.end(), ups.begin(), ups.end());
         return keys;
       }(),
       {{kPgUp, {11, 11, false}}, {kHome, {1, 1, true}}}},
      {"45 entries, the keys of less and vi",
       45,
       {},
       {{kSpace, {21, 21, true}},
        {kSpace, {41, 26, true}},
        {kB, {21, 6, true}},
        {kK, {20, 6, false}},
        {kJ, {21, 6, false}},
        {kUpperG, {45, 26, true}},
        {kLowerG, {1, 1, true}},
        {kJ, {2, 1, false}},
        {kK, {1, 1, false}},
        {kK, {45, 26, true}},
        {kJ, {1, 1, true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Key> keys = c.lead_in;
    for (const Step& step : c.steps) keys.push_back(step.key);
    std::vector<Shown> shown = run_keys(c.entry_count, keys);
    // The first screen, then one after each key; Esc ends the run.
    ASSERT_EQ(shown.size(), keys.size() + 1);
    EXPECT_EQ(shown[0].cursor, 1);
    EXPECT_EQ(shown[0].top, 1);
    std::size_t first_step = c.lead_in.size() + 1;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Shown& got = shown[first_step + i];
      const Shown& want = c.steps[i].want;
      SCOPED_TRACE("step " + std::to_string(i + 1) + ", " + c.steps[i].key.name);
      EXPECT_EQ(got.cursor, want.cursor);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.redrawn, want.redrawn);
    }
  }
}

TEST(Browse, KeysWithoutARuleChangeNothing) {
  const Key ignored[] = {
      {"a", {'a'}},          {"7", {'7'}},
      {"F1", {0, 59}},       {"Del", {0, 83}},
      {"Left", {0, 75}},     {"Right", {0, 77}},
      {"keypad 5", {0, 76}}, {"+", {'+'}},
      {"-", {'-'}},          {"h", {'h'}},
      {"J", {'J'}},          {"Q", {'Q'}},
      {"Backspace", {8}},    {"F12", {0, 134}},
      {"F9", {0, 67}},       {"Alt-Q", {0, platform::kAltQ}},
      {"Alt-X", {0, 45}},    {"Alt-Enter", {0, platform::kAltOther}},
  };
  for (const Key& key : ignored) {
    SCOPED_TRACE(key.name);
    std::vector<Shown> shown = run_keys(45, {kPgDn, kDown, key});
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].cursor, 22);
    EXPECT_EQ(shown[3].top, 21);
    EXPECT_FALSE(shown[3].redrawn);
  }
}

TEST(Browse, DrawsTheListDetailRowsAndStatusLine) {
  FakePlatform host;
  host.text_files.files["map"] =
      "docs/ docs.1A9\\\r\ndocs/readme.txt docs.1A9\\readmetx.3FC\r\nreadme readme.26E\r\n";
  host.keyboard.script({});
  FakeConsole screen;
  host.keyboard.on_read = [&] { screen = host.console; };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "c:\\mytar", "type"}), Exited);

  EXPECT_EQ(screen.text(1), "    1 docs/readme.txt" + std::string(59, ' '));
  EXPECT_EQ(screen.trimmed(2), "    2 readme");
  for (int row = 3; row <= 20; ++row) EXPECT_EQ(screen.trimmed(row), "") << "row " << row;
  EXPECT_EQ(screen.trimmed(21), "c:\\mytar\\docs.1A9\\readmetx.3FC");
  EXPECT_EQ(screen.trimmed(22), "docs/readme.txt");
  EXPECT_EQ(screen.trimmed(23), "entry 1 of 2");
  EXPECT_EQ(screen.trimmed(24), "");
  EXPECT_EQ(screen.text(25), "NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye" +
                                 std::string(13, ' ') + "[type    ] ");
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 1);
}

// Texts longer than their place keep their start and their end, so that
// no row runs into the next; the status line's command is cut with '>'.
TEST(Browse, CutsTextsLongerThanTheirPlace) {
  FakePlatform host;
  const std::string name = "deep/" + std::string(120, 'n');
  const std::string path = std::string(75, 'p');
  host.text_files.files["map"] = name + " " + path + "\r\nb b.062\r\n";
  host.keyboard.script({});
  FakeConsole screen;
  host.keyboard.on_read = [&] { screen = host.console; };
  const std::string source = "/home/user/extracted";
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", source, "less -R -N"}), Exited);

  EXPECT_EQ(screen.text(1), "    1 " + name.substr(0, 22) + "..." + name.substr(125 - 45) + "    ");
  EXPECT_EQ(screen.trimmed(21), source + "\\..." + path.substr(75 - 52));
  EXPECT_EQ(screen.text(22), name.substr(0, 25) + "..." + name.substr(125 - 52));
  EXPECT_EQ(screen.text(25).substr(69), "[less -R>] ");
  EXPECT_EQ(screen.overflows, 0);
}

TEST(Browse, InsChangesTheStatusLineAndLeavesTheList) {
  FakePlatform host;
  host.text_files.files["map"] = numbered_map(30);
  // PgDn, Ins, the new command and Enter. With 30 entries PgDn puts top at 11, which the list must
  // still show at the end.
  host.keyboard.script({0, 81, 0, 82, 'm', 'o', 'r', 'e', 13});
  int seeks_before_ins = 0;
  FakeConsole screen;
  int seeks_after = 0;
  int reads = 0;
  host.keyboard.on_read = [&] {
    ++reads;
    // PgDn took reads 1 and 2, so at read 3 its screen is finished and Ins has not yet been handed
    // over.
    if (reads == 3) seeks_before_ins = host.text_files.seeks;  // waiting for Ins
    screen = host.console;
    seeks_after = host.text_files.seeks;
  };
  EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
  // The new command replaces "cat" in the viewer's own state, not just on the status line.
  EXPECT_EQ(host.viewer.apply_command, "more");
  EXPECT_EQ(screen.text(25).substr(69), "[more    ] ");
  EXPECT_EQ(screen.trimmed(1), "   11 dir/file11.txt");
  EXPECT_EQ(seeks_after - seeks_before_ins, 1) << "only the detail rows are read again";
}

// Each step's keys, then what the screen shows while the browser waits
// for the next step: the cursor's entry, the entry on row 1, row 25.
struct SearchStep {
  std::string keys;
  int cursor;
  int top;
  std::string status;  // "" for the status line
};

// Going through unsigned char keeps bytes above 127 from turning into negative codes.
std::vector<int> key_codes(const std::string& keys) {
  std::vector<int> codes;
  for (char c : keys) codes.push_back(static_cast<unsigned char>(c));
  return codes;
}

TEST(Browse, SearchesTheArchivePathsFromTheCursorOn) {
  const std::string status = "NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye";
  struct Case {
    const char* name;
    std::vector<SearchStep> steps;
  } cases[] = {
      {"a hit on the page, then n round the end",
       {{"/file3\r", 3, 1, ""}, {"n", 30, 26, ""}, {"nnnnnnnnn", 39, 26, ""}, {"n", 3, 3, ""}}},
      {"a hit past the page starts the list, or shows the last page",
       {{"/file22\r", 22, 22, ""},
        {"/file41\r", 41, 22, ""},
        {"/file44\r", 44, 26, ""},
        {"/file1.\r", 1, 1, ""}}},
      {"a miss stays and says so until the next key",
       {{"/file3\r", 3, 1, ""}, {"/zzz\r", 3, 1, "Not found: zzz"}, {"\x01", 3, 1, ""}}},
      {"Esc at the prompt cancels, an empty text searches again",
       {{"/file4\r", 4, 1, ""}, {"/file5\x1b", 4, 1, ""}, {"/\r", 40, 26, ""}}},
      {"the only hit is the cursor's own entry", {{"/file45\r", 45, 26, ""}, {"n", 45, 26, ""}}},
      {"n before any search does nothing", {{"n", 1, 1, ""}, {"N", 1, 1, ""}}},
      {"an upper-case letter makes the search exact",
       {{"/File3\r", 1, 1, "Not found: File3"}, {"/DIR/FILE4\r", 1, 1, "Not found: DIR/FILE4"}}},
      {"? searches backward round the start, n on that way and N the other",
       {{"?file3\r", 39, 26, ""},
        {"n", 38, 26, ""},
        {"N", 39, 26, ""},
        {"?\r", 38, 26, ""},
        {"/\r", 39, 26, ""},
        {"N", 38, 26, ""},
        {"?zzz\r", 38, 26, "Not found: zzz"}}},
      {"backward to the nearest before the cursor, else round to the last",
       {{"/file20\r", 20, 1, ""},
        {"?file1\r", 19, 1, ""},
        {"nnnnnnnnn", 10, 1, ""},
        {"n", 1, 1, ""},
        {"n", 19, 1, ""},
        {"?file20\r", 20, 1, ""},
        {"n", 20, 1, ""}}},
      {"Esc and Ctrl-C at the prompt search for nothing",
       {{"/file4\r", 4, 1, ""},
        {"?file8\x1b", 4, 1, ""},
        {"/file9\x03", 4, 1, ""},
        {"n", 40, 26, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = numbered_map(45);
    std::vector<int> codes;
    std::vector<std::size_t> waits;  // the read that follows each step
    for (const SearchStep& step : c.steps) {
      std::vector<int> step_codes = key_codes(step.keys);
      codes.insert(codes.end(), step_codes.begin(), step_codes.end());
      waits.push_back(codes.size());
    }
    host.keyboard.script(codes);
    std::vector<FakeConsole> screens;
    host.keyboard.on_read = [&] { screens.push_back(host.console); };
    EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("after " + c.steps[i].keys);
      const FakeConsole& screen = screens.at(waits[i]);
      EXPECT_EQ(number_on_row(screen, screen.row), c.steps[i].cursor);
      EXPECT_EQ(number_on_row(screen, 1), c.steps[i].top);
      EXPECT_EQ(screen.trimmed(25).substr(0, c.steps[i].status.empty() ? status.size() : 80),
                c.steps[i].status.empty() ? status : c.steps[i].status);
    }
  }
}

TEST(Browse, ASearchReadsTheMapFrontToBack) {
  for (const char* keys : {"/file19999.\r", "?file19999.\r"}) {
    SCOPED_TRACE(keys);
    FakePlatform host;
    host.text_files.files["map"] = numbered_map(20000);
    host.keyboard.script(key_codes(keys));
    int seeks = 0;
    int reads = 0;
    FakeConsole screen;
    host.keyboard.on_read = [&] {
      if (++reads == 1) seeks = host.text_files.seeks;
      screen = host.console;
    };
    EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
    EXPECT_EQ(screen.trimmed(screen.row), "19999 dir/file19999.txt");
    EXPECT_EQ(screen.trimmed(23), "entry 19999 of 20000");
    // One seek to start the search, the list's 20 rows and the detail rows.
    EXPECT_EQ(host.text_files.seeks - seeks, 22);
  }
}

// The map is written anew while the browser shows it: once a read finds
// an entry's line changed, the map is indexed again and the whole list
// and the detail rows show the new map, the cursor on the entry of its
// number or on the new last one.
TEST(Browse, AChangedMapIsIndexedAgainAndDrawnAnew) {
  const auto renamed_map = [](int count) {
    std::string map;
    for (int n = 1; n <= count; ++n) {
      map += "new/name" + std::to_string(n) + ".c new.0A1\\name" + std::to_string(n) + ".0C4\n";
    }
    return map;
  };
  struct Case {
    const char* name;
    std::string keys;  // the last one is pressed after the change
    std::string map_now;
    int cursor;
    int top;
    std::string position;
  } cases[] = {
      {"renamed, as many entries", "j", renamed_map(30), 2, 1, "entry 2 of 30"},
      {"renamed, more entries", "Gk", renamed_map(40), 29, 11, "entry 29 of 40"},
      {"shrunk below the cursor", "Gk", renamed_map(5), 5, 1, "entry 5 of 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    host.text_files.files["map"] = numbered_map(30);
    host.keyboard.script(key_codes(c.keys));
    std::size_t reads = 0;
    FakeConsole screen;
    host.keyboard.on_read = [&] {
      if (++reads == c.keys.size()) {
        static_cast<StringTextInput&>(*host.viewer.map_input).data() = c.map_now;
      }
      screen = host.console;
    };
    EXPECT_THROW(viewer::run_novik(host.viewer, {"map", "src", "cat"}), Exited);
    EXPECT_EQ(number_on_row(screen, screen.row), c.cursor);
    EXPECT_EQ(number_on_row(screen, 1), c.top);
    for (int row = 1; row <= 20; ++row) {
      int entry = c.top + row - 1;
      std::string want =
          entry > 40 || c.map_now.find("name" + std::to_string(entry) + ".c") == std::string::npos
              ? ""
              : platform::format("%5d new/name%d.c", entry, entry);
      EXPECT_EQ(screen.trimmed(row), want) << "row " << row;
    }
    EXPECT_EQ(screen.trimmed(21), platform::format("src\\new.0A1\\name%d.0C4", c.cursor));
    EXPECT_EQ(screen.trimmed(22), platform::format("new/name%d.c", c.cursor));
    EXPECT_EQ(screen.trimmed(23), c.position);
  }
}

}  // namespace
}  // namespace viewer_test
