// The member loop run in-process on the fake platform: how the archive
// ends, keys and interrupts, the kinds of member, and every failure exit.
#include "extractor/run.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/naming/member_plan.h"
#include "mapfile/dos_names.h"
#include "tests/extractor/decode/compressed_bytes.h"
#include "tests/extractor/fake_platform.h"

namespace kippa {
namespace {

using kippa_test::FakePlatform;

// The error stream starts with this even where the run is refused, so the tables leave it out and
// the checks put it in front.
constexpr char kBanner[] = "Tape Archiver 1.0\n";

// One header block: name, octal size and time, link name, the POSIX magic.
std::string header(const std::string& name, std::size_t size, const std::string& link = "") {
  // Bytes not set below stay NUL, the type byte at offset 156 among them, so the link name alone
  // makes a header a link.
  std::string block(512, '\0');
  block.replace(0, name.size(), name);
  std::snprintf(&block[100], 8, "%07o", 0644);
  // Eleven octal digits and the NUL that snprintf adds fill the 12-byte field exactly: a size of 5
  // is written as 00000000005.
  std::snprintf(&block[124], 12, "%011zo", size);
  std::snprintf(&block[136], 12, "%011o", 740000000);  // 1993-06-13 19:33:20
  block.replace(157, link.size(), link);
  // The length is given because a string made from the literal alone would end before the NUL that
  // belongs to the magic.
  block.replace(257, 6, std::string("ustar\0", 6));
  return block;
}

std::string member(const std::string& name, const std::string& data) {
  std::string bytes = header(name, data.size()) + data;
  // Rounds up to whole blocks: a header and 5 bytes of data, 517 in all, become 1024, while a
  // header without data stays at 512.
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

// Two zero blocks, the usual end of a tar archive. Rows leave it off where the input is to stop
// without one.
const std::string kEnd(1024, '\0');

// Directories count and link members do not: the row with d/ and d/f expects 2, the one with a
// link and a file expects 1.
std::string summary(int count) { return "\nprocessed " + std::to_string(count) + " file(s).\n"; }

TEST(RunExtractorTest, EndsFailuresAndKinds) {
  struct Case {
    const char* name;
    std::string archive;
    // Called once the archive is stored, so that a row can erase it or make a chosen read or write
    // fail; null where the bytes of the archive alone make the case.
    std::function<void(FakePlatform&)> set_up;
    int status;
    std::string out;
    std::string err;  // after the banner
    // An empty text is a third case: the map was made but no member got a line, as when the first
    // directory cannot be made.
    std::string map;  // "<none>": no map made, the archive refused before
  };
  // Each member takes two blocks, so a's header is at 0, its data at 512, b's header at 1024 and
  // its data at 1536. The failing offsets below rest on this: 100 lies in the first header, 1024
  // is where the second begins, and 1100 is inside it.
  const std::string two = member("a", "hello") + member("b", "bee");
  // A member that does not compress, so that its gzip stream is long.
  std::string random_bytes(200000, '\0');
  // Computed, not drawn at random, so the compressed stream and the places where rows break it are
  // the same in each run.
  for (std::size_t i = 0; i < random_bytes.size(); ++i) {
    random_bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const std::string noise = member("a", random_bytes);
  // The rows on this stream count compressed bytes. A read failing at 100000 falls inside it only
  // because 200000 bytes of noise hardly shrink; data that compressed well would end long before.
  const std::string noise_gzip = kippa_test::gzip_bytes(noise + kEnd);
  // Progress goes to the output and messages to the error stream. The first two rows differ only
  // in how the archive ends: with an end block the output closes with a newline, at a plain end of
  // file it does not.
  const Case cases[] = {
      {"end block, then anything", two + kEnd + "garbage", nullptr, 0, "\nc .\nc .\n", summary(2),
       "a a.061\r\nb b.062\r\n"},
      {"end of file without end block", two, nullptr, 0, "\nc .\nc .", summary(2),
       "a a.061\r\nb b.062\r\n"},
      {"header cut short", member("a", "hello") + std::string(100, 'x'), nullptr, 6, "\nc .\n",
       "\nArchive header is too short\n", "a a.061\r\n"},
      {"data cut short", header("a", 2000) + std::string(1024, 'x'), nullptr, 6, "\nc .",
       "\na is too short\n", "a a.061\r\n"},
      {"key before the second member", two + kEnd, [](FakePlatform& p) { p.keyboard.key_at = 2; },
       2, "\nc .",
       "kippa: stopped by a key after 1 members; the rest of the archive was not read\n" +
           summary(1),
       "a a.061\r\n"},
      {"interrupt before the second member", two + kEnd,
       [](FakePlatform& p) {
         // The key is seen between members: a is stored in full and has its map line, b is not
         // begun, and the status is 2.
         p.keyboard.key_at = 2;
         // The same stop caused by a signal takes the shell's usual status for it, 128 + 2 = 130,
         // and the message names SIGINT.
         p.keyboard.signal_number = 2;
       },
       130, "\nc .",
       "kippa: stopped by SIGINT after 1 members; the rest of the archive was not read\n" +
           summary(1),
       "a a.061\r\n"},
      {"link member: its target as the file, no data region",
       header("l", 5, "target") + member("b", "bee"), nullptr, 0, "\nLK c .\nc .", summary(1),
       "l l.06C\r\nb b.062\r\n"},
      {"directory with data: read and dropped", member("d/", "12345") + member("d/f", "F"), nullptr,
       0, "\nc .\nc .", summary(2), "d/ d.064\\\r\nd/f d.064\\f.066\r\n"},
      {"archive cannot be opened", two, [](FakePlatform& p) { p.file_system.files.erase("t.tar"); },
       3, "", "kippa: cannot open the archive t.tar\nDOS Error: No such file or directory\n",
       "<none>"},
      {"read fails", two, [](FakePlatform& p) { p.file_system.fail_read_at = 0; }, 5, "",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", "<none>"},
      {"read fails part-way through a data chunk", header("a", 40000) + std::string(40448, 'x'),
       [](FakePlatform& p) { p.file_system.cut_read_at = 1000; }, 5, "\nc .",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", "a a.061\r\n"},
      {"read fails part-way through the first header, before its magic", two,
       [](FakePlatform& p) { p.file_system.cut_read_at = 100; }, 5, "",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", "<none>"},
      {"no tar archive, shorter than a block", "hello world\n", nullptr, 6, "",
       "kippa: t.tar does not look like a tar archive\n", "<none>"},
      {"read fails part-way through a header", two,
       [](FakePlatform& p) { p.file_system.cut_read_at = 1100; }, 5, "\nc .\n",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", "a a.061\r\n"},
      {"a read of a compressed archive's file fails", noise_gzip,
       [](FakePlatform& p) { p.file_system.fail_read_at = 100000; }, 5, "",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", ""},
      {"a compressed archive is cut short", noise_gzip.substr(0, noise_gzip.size() / 2), nullptr, 5,
       "\nc .", "DOS Error: gzip data is cut short\n", "a a.061\r\n"},
      {"end test fails after a member", two,
       [](FakePlatform& p) { p.file_system.fail_read_at = 1024; }, 5, "\nc .\n",
       "kippa: cannot read the archive t.tar\nDOS Error: Input/output error\n", "a a.061\r\n"},
      {"disk full", two, [](FakePlatform& p) { p.file_system.write_room = 2; }, 6, "\nc .",
       "\n a is lost while writing\n", "a a.061\r\n"},
      {"directory can be neither entered nor made", member("d/f", "F"),
       [](FakePlatform& p) { p.file_system.fail_mkdir = "d.064"; }, 30, "\nc ",
       "kippa: cannot make or enter the directory d.064\\\nDOS Error: Permission denied\n", ""},
      {"file cannot be created", two, [](FakePlatform& p) { p.file_system.fail_create = "b.062"; },
       40, "\nc .\nc ", "kippa: b: cannot create its file b.062\nDOS Error: Permission denied\n",
       "a a.061\r\n"},
      {"time cannot be set at close", two,
       [](FakePlatform& p) { p.file_system.fail_time_at_close = "a.061"; }, 100, "\nc .",
       "kippa: a: cannot set the time of its file a.061\nDOS Error: Operation not permitted\n",
       "a a.061\r\n"},
      {"return to the start directory fails at the end", two,
       [](FakePlatform& p) { p.file_system.fail_return_from = 2; }, 255, "\nc .\nc .", summary(2),
       "a a.061\r\nb b.062\r\n"},
  };
  // Each row one member at a time and with three workers: the same
  // status, streams, map and tree.
  for (const Case& c : cases) {
    // Filled by the pass without workers, which has to come first in the list below: the pass with
    // three compares its own tree with this one.
    std::map<std::string, std::string> one_thread_tree;
    for (int workers : {0, 3}) {
      SCOPED_TRACE(std::string(c.name) + (workers > 0 ? ", three workers" : ", one thread"));
      // A new platform for each pass, since a run leaves files, streams and a map behind that
      // would spoil the next comparison.
      FakePlatform fake;
      fake.workers = workers;
      fake.file_system.files["t.tar"].bytes = c.archive;
      // Has to follow the line that stores t.tar: the row for an archive that cannot be opened
      // erases that entry.
      if (c.set_up) c.set_up(fake);
      EXPECT_EQ(fake.run({"x", "g", "m.map", "f", "t.tar"}), c.status);
      EXPECT_EQ(fake.out.text(), c.out);
      EXPECT_EQ(fake.err.text(), kBanner + c.err);
      // The map is checked after failures too: it keeps the lines of members already begun, even
      // of one whose data was cut short or did not fit on the disk.
      EXPECT_EQ(fake.file_system.text("m.map"), c.map);
      if (workers == 0) {
        one_thread_tree = fake.file_system.tree("t.tar");
      } else {
        EXPECT_EQ(fake.file_system.tree("t.tar"), one_thread_tree);
      }
    }
  }
}

// Pins the order of calls for one file: create, set the time, write, close. The second member is
// empty, so it has no write, and as it shares the directory there is no second mkdir.
TEST(RunExtractorTest, RecordsTheWalkTheFileAndItsTime) {
  FakePlatform fake;
  fake.file_system.files["t.tar"].bytes = member("d/f", "hello") + member("d/g", "") + kEnd;
  ASSERT_EQ(fake.run({"x", "g", "m.map", "f", "t.tar"}), 0);
  // Time and date are packed as DOS does it, with seconds halved and years counted from 1980: 20 s
  // is stored as 10 and 1993 as 13.
  const std::vector<std::string> want = {
      "create d.064\\f.066",  // after the walk made d.064
      "time d.064\\f.066 " + std::to_string(19 << 11 | 33 << 5 | 10) + " " +
          std::to_string(13 << 9 | 6 << 5 | 13),  // 1993-06-13 19:33:20
      "write d.064\\f.066 5",
      "close d.064\\f.066",
      "create d.064\\g.067",  // the walk goes on from where it was
      "time d.064\\g.067 " + std::to_string(19 << 11 | 33 << 5 | 10) + " " +
          std::to_string(13 << 9 | 6 << 5 | 13),
      "close d.064\\g.067",
  };
  std::vector<std::string> got = fake.file_system.log;
  // Stops the test here if nothing was logged, as front() and begin() below need an element.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "mkdir d.064");
  got.erase(got.begin());
  EXPECT_EQ(got, want);
  EXPECT_EQ(fake.file_system.text("d.064\\f.066"), "hello");
}

// A member of the same name as the one whose file holds its landing
// replaces that file, silently; files whose landings share the hash bits
// that the run keeps are still two files, each replaced by its own name.
TEST(RunExtractorTest, TheSameNameAgainReplacesItsOwnFile) {
  // Plans a name just as the run does, so the test can learn its landing hash and mapped path
  // without extracting anything.
  auto plan_of = [](const std::string& name) {
    MemberRecord record;
    record.name = name;
    return plan_member(record, 8);
  };
  // Keyed by the upper 32 bits of the landing hash, with the first name that had them as the
  // value.
  std::map<std::uint64_t, std::string> by_bits;
  std::string first, second;
  // Tries f0, f1 and so on until two names share those bits. If the hash spreads evenly, an even
  // chance of a pair comes after about 77,000 names, so the search is short.
  for (int i = 0; second.empty(); ++i) {
    const std::string name = "f" + std::to_string(i);
    // When the key is taken, emplace changes nothing and returns the entry already there, which
    // holds the earlier name of the pair.
    if (auto [it, fresh] = by_bits.emplace(plan_of(name).landing_hash >> 32, name); !fresh) {
      first = it->second;
      second = name;
    }
  }
  const std::string first_mapped = plan_of(first).mapped_path;
  const std::string second_mapped = plan_of(second).mapped_path;
  // Also with a map that cannot be read back (as /dev/null).
  for (bool reads_back : {true, false}) {
    SCOPED_TRACE(reads_back ? "map read back" : "map not read back");
    FakePlatform fake;
    fake.file_system.map_reads_back = reads_back;
    // The second name is replaced at once, the first only after another file with the same bits
    // came between. Mixing the two up would leave the wrong digit in one of them.
    fake.file_system.files["t.tar"].bytes =
        member(first, "1") + member(second, "2") + member(second, "3") + member(first, "4") + kEnd;
    ASSERT_EQ(fake.run({"x", "g", "m.map", "f", "t.tar"}), 0);
    // Comparing the whole stream proves the silence: any warning would show. The summary counts
    // the four members read, not the two files left.
    EXPECT_EQ(fake.err.text(), kBanner + summary(4));
    EXPECT_EQ(fake.file_system.text(first_mapped), "4");
    EXPECT_EQ(fake.file_system.text(second_mapped), "3");
  }
}

// Another name whose file would land where an earlier one's did is stored
// as a variant, and the warning names the earlier member as read back from
// the map, whatever the names hold (blanks, . components, letters of
// another case) and however many lines lie between; where the map is not
// read back, the earlier member is not named.
TEST(RunExtractorTest, VariantsNameTheEarlierMember) {
  const struct {
    std::string earlier, later;
  } cases[] = {
      {"a b/c d", "a b/./c d"},
      {"d/Ab", "./d/aB"},
      {"x/./y", "x/y"},
  };
  for (bool reads_back : {true, false}) {
    SCOPED_TRACE(reads_back ? "map read back" : "map not read back");
    std::string archive;
    std::string want;
    for (const auto& c : cases) {
      archive += member(c.earlier, "1");
      // Puts 150 directory lines between the two names, so the earlier line has to be found
      // further back in the map than the latest few.
      for (int i = 0; i < 150; ++i) archive += member("d" + std::to_string(i) + "/", "");
      archive += member(c.later, "2");
      MemberRecord later;
      later.name = c.later;
      const MemberPlan plan = plan_member(later, 8);
      // The variant stays in the same directories: the directory part of the mapped path is kept
      // and only the file name is exchanged for its first variant.
      const std::string variant = plan.mapped_path.substr(0, plan.directories_path_size) +
                                  mapfile::variant_name(plan.file, 1);
      want += "kippa: " + c.later + " is stored as " + variant + ": " + plan.mapped_path +
              " holds " + (reads_back ? c.earlier : "an earlier member") + "\n";
    }
    FakePlatform fake;
    fake.file_system.map_reads_back = reads_back;
    fake.file_system.files["t.tar"].bytes = archive + kEnd;
    ASSERT_EQ(fake.run({"x", "g", "m.map", "f", "t.tar"}), 0);
    std::string variants;
    const std::string err = fake.err.text();
    // Picks the warnings out of the banner and summary around them. Each line keeps its newline,
    // so the joined text can be compared with the expected one, order included.
    for (std::size_t at = 0, end; at < err.size(); at = end + 1) {
      end = err.find('\n', at);
      const std::string line = err.substr(at, end - at + 1);
      if (line.find(" is stored as ") != std::string::npos) variants += line;
    }
    EXPECT_EQ(variants, want);
  }
}

// The lines lack, in turn, everything, a command, an archive, and the map that the other tests
// name after g. No archive is stored, as the run has to refuse before it needs one.
TEST(RunExtractorTest, UsageFailures) {
  const std::vector<std::string> lines[] = {{}, {"v", "f", "t.tar"}, {"t"}, {"x", "f", "t.tar"}};
  for (const std::vector<std::string>& args : lines) {
    FakePlatform fake;
    EXPECT_EQ(fake.run(args), kStatusUsage);
    // rfind with position 0 tries only the very start, so this holds just when the banner is the
    // first thing printed.
    EXPECT_EQ(fake.err.text().rfind(kBanner, 0), 0u);
    EXPECT_NE(fake.err.text().find("Usage: tar"), std::string::npos);
  }
}

}  // namespace
}  // namespace kippa
