/*
 * Checks how tar extension data changes a member: pax text is split into key and value records,
 * these and the GNU long names are gathered in an Extensions, and merge_extensions folds them into
 * a MemberRecord that already holds the header's own values. Global records outlive a member,
 * while next_member clears what belonged to one. Input that cannot be used adds a string to a
 * problems vector, and the tables check how many strings there are, not their wording. The larger
 * tests are tables whose rows start from fresh objects, so no row depends on the one before it.
 */
#include "extractor/archive/extended_header.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A well-formed record "LEN key=value\n", its length counting itself.
std::string record(const std::string& key, const std::string& value) {
  const std::size_t rest = key.size() + value.size() + 3;  // " ", "=", "\n"
  // The length counts its own digits, so it is found by trying upward. With key "size" and value
  // "12" rest is 9: a length of 10 has two digits and would need 11, and 11 fits. A step adds one
  // digit at most, so the search cannot jump over the answer.
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Records are expected in the order of the text, and a bad one does not end the reading. "9
// path=abc\n" is really 11 bytes long; it costs one problem, and the size record behind its line
// feed is still found. "12 path=x\nab\n" costs two, since its first line has 10 bytes and what is
// left before the next record is bad as well. Twenty NULs of padding make one problem, not twenty.
TEST(ParsePaxRecordsTest, Records) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<PaxRecord> want;
    // A row can yield good records and problems at once, so both are compared.
    std::size_t problems;
  } cases[] = {
      {"empty", "", {}, 0},
      {"one", "30 mtime=1797907644.809279208\n", {{"mtime", "1797907644.809279208"}}, 0},
      {"two", record("path", "a/b") + record("size", "12"), {{"path", "a/b"}, {"size", "12"}}, 0},
      {"value holding = and a line feed", record("path", "a=b\nc"), {{"path", "a=b\nc"}}, 0},
      {"empty value", record("path", ""), {{"path", ""}}, 0},
      {"length of nine to ten digits",
       record("comment", std::string(95, 'c')),
       {{"comment", std::string(95, 'c')}},
       0},
      {"length past the data", "99 path=x\n", {}, 1},
      {"length short of the line feed, then a good record",
       "9 path=abc\n" + record("size", "1"),
       {{"size", "1"}},
       1},
      {"length past the line feed", "12 path=x\nab\n" + record("size", "1"), {{"size", "1"}}, 2},
      {"length no number", "x5 a=b\n" + record("size", "1"), {{"size", "1"}}, 1},
      {"negative length", "-7 a=b\n", {}, 1},
      {"length of only itself", "3 \n", {}, 1},
      {"length wider than 64 bits", "99999999999999999999999 a=b\n", {}, 1},
      {"no space", "7a=bcd\n", {}, 1},
      {"no =", "9 pathx\n" + record("size", "1"), {{"size", "1"}}, 1},
      {"empty key", "7 =abc\n", {}, 1},
      {"no line feed at all", "30 path=x", {}, 1},
      {"NUL padding", record("size", "1") + std::string(20, '\0'), {{"size", "1"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems;
    EXPECT_EQ(parse_pax_records(c.data, problems), c.want);
    EXPECT_EQ(problems.size(), c.problems);
  }
}

// The explicit lengths matter: a std::string made from a bare literal ends at the first NUL, which
// would drop "junk" before the function sees it. The 16 bytes are 11 of name, the NUL and 4 behind
// it. Text without a NUL is taken whole.
TEST(LongNameTextTest, UpToTheFirstNul) {
  EXPECT_EQ(long_name_text(std::string("a/long/name\0junk", 16)), "a/long/name");
  EXPECT_EQ(long_name_text("no nul"), "no nul");
  EXPECT_EQ(long_name_text(std::string("\0", 1)), "");
}

// The member as its own header gives it.
MemberRecord header_member() {
  MemberRecord member;
  member.name = "short";
  member.link_name = "";
  // Both sizes start equal, as for a member stored whole; the sparse tests are where they part.
  member.size = member.data_size = 10;
  member.mtime = 5;
  member.uid = 1;
  member.gid = 2;
  // Has to follow the setting of mtime, from which the calendar fields are derived.
  convert_time(member);
  return member;
}

// The rows fix an order of precedence: a pax path beats a GNU long name, which beats the header's
// name, and a local record beats a global one with the same key. Values are settled key by key, so
// a local mtime of 100 still leaves the global uid of 7 in force.
TEST(MergeExtensionsTest, ValuesFolded) {
  struct Case {
    const char* name;
    std::optional<std::string> long_name, long_link_name;
    std::vector<PaxRecord> global, local;
    // What the member gets.
    std::string name_want, link_want;
    // Expected in both size and data_size. 9223372036854775807 is the largest value taken and one
    // more is a problem; 8589934593 is 2^33 + 1, which would shrink to 1 in 32 bits.
    std::uint64_t size;
    // Whole seconds, rounded down and not toward zero: "-1.5" gives -2, while "-100.000" stays
    // -100 because its fraction is zero.
    std::int64_t mtime;
    // The low 16 bits of the id, read as signed: 70000 - 65536 = 4464, and 65534 becomes -2.
    // Neither counts as a problem, unlike "+1" or a number of twenty nines.
    std::int16_t uid, gid;
    // True for the long name that ends in a slash, though header_member sets no such flag.
    bool directory;
    // The last row holds nine unreadable values and expects nine problems with the header's values
    // still in place, so one bad record must not stop the others from being looked at. Unknown
    // keys are no problem.
    std::size_t problems;
  } cases[] = {
      {"nothing", {}, {}, {}, {}, "short", "", 10, 5, 1, 2, false, 0},
      {"long name",
       std::string(150, 'n'),
       {},
       {},
       {},
       std::string(150, 'n'),
       "",
       10,
       5,
       1,
       2,
       false,
       0},
      {"long directory name",
       "d/" + std::string(120, 'd') + "/",
       {},
       {},
       {},
       "d/" + std::string(120, 'd') + "/",
       "",
       10,
       5,
       1,
       2,
       true,
       0},
      {"empty long name leaves the header's", "", {}, {}, {}, "short", "", 10, 5, 1, 2, false, 0},
      {"long link name",
       {},
       "t/" + std::string(120, 't'),
       {},
       {},
       "short",
       "t/" + std::string(120, 't'),
       10,
       5,
       1,
       2,
       false,
       0},
      {"pax path over long name",
       "gnu",
       {},
       {},
       {{"path", "pax"}},
       "pax",
       "",
       10,
       5,
       1,
       2,
       false,
       0},
      {"largest size",
       {},
       {},
       {},
       {{"size", "9223372036854775807"}},
       "short",
       "",
       9223372036854775807u,
       5,
       1,
       2,
       false,
       0},
      {"pax values",
       {},
       {},
       {},
       {{"path", "p/q"},
        {"linkpath", "l"},
        {"size", "8589934593"},
        {"mtime", "1797907644.809"},
        {"uid", "70000"},
        {"gid", "65534"}},
       "p/q",
       "l",
       8589934593u,
       1797907644,
       4464,
       -2,
       false,
       0},
      {"negative time with a fraction",
       {},
       {},
       {},
       {{"mtime", "-1.5"}},
       "short",
       "",
       10,
       -2,
       1,
       2,
       false,
       0},
      {"negative whole time",
       {},
       {},
       {},
       {{"mtime", "-100.000"}},
       "short",
       "",
       10,
       -100,
       1,
       2,
       false,
       0},
      {"time without fraction digits",
       {},
       {},
       {},
       {{"mtime", "7."}},
       "short",
       "",
       10,
       7,
       1,
       2,
       false,
       0},
      {"global values",
       {},
       {},
       {{"mtime", "99"}, {"comment", "c0ffee"}},
       {},
       "short",
       "",
       10,
       99,
       1,
       2,
       false,
       0},
      {"own values over global ones",
       {},
       {},
       {{"mtime", "99"}, {"uid", "7"}},
       {{"mtime", "100"}},
       "short",
       "",
       10,
       100,
       7,
       2,
       false,
       0},
      {"empty value takes the record back",
       {},
       {},
       {{"path", "global"}},
       {{"path", ""}},
       "global",
       "",
       10,
       5,
       1,
       2,
       false,
       0},
      {"unknown keys",
       {},
       {},
       {},
       {{"atime", "1"}, {"SCHILY.xattr.a", "b"}},
       "short",
       "",
       10,
       5,
       1,
       2,
       false,
       0},
      {"values that cannot be read",
       {},
       {},
       {},
       {{"size", "12x"},
        {"size", "-1"},
        {"size", "9223372036854775808"},
        {"mtime", "1e9"},
        {"mtime", "1.2.3"},
        {"mtime", "-"},
        {"uid", "+1"},
        {"gid", "99999999999999999999"},
        {"path", std::string("a\0b", 3)}},
       "short",
       "",
       10,
       5,
       1,
       2,
       false,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extensions extensions;
    // Absent and empty are different states of the optional, yet both leave "short" in place.
    extensions.long_name = c.long_name;
    extensions.long_link_name = c.long_link_name;
    // Global records are merged by key on the way in. Local ones are assigned as they are, so
    // repeated keys, like the three sizes of the last row, all reach the merge.
    extensions.add_global(c.global);
    extensions.local = c.local;
    MemberRecord member = header_member();
    std::vector<std::string> problems;
    EXPECT_EQ(merge_extensions(extensions, member, problems), SparseForm::kNone);
    EXPECT_EQ(member.name, c.name_want);
    EXPECT_EQ(member.link_name, c.link_want);
    EXPECT_EQ(member.size, c.size);
    EXPECT_EQ(member.data_size, c.size);
    EXPECT_EQ(member.mtime, c.mtime);
    EXPECT_EQ(member.uid, c.uid);
    EXPECT_EQ(member.gid, c.gid);
    EXPECT_EQ(member.is_directory, c.directory);
    EXPECT_FALSE(member.is_sparse);
    EXPECT_EQ(problems.size(), c.problems);
  }
}

TEST(MergeExtensionsTest, CalendarFollowsTheTime) {
  Extensions extensions;
  // Midnight UTC at the start of 29 February 2000, plus half a second. The header's mtime of 5
  // lies in 1970, so the date comes out right only if the calendar fields are computed again after
  // mtime changes.
  extensions.local = {{"mtime", "951782400.5"}};
  MemberRecord member = header_member();
  std::vector<std::string> problems;
  merge_extensions(extensions, member, problems);
  EXPECT_EQ(member.year, 2000);
  EXPECT_EQ(member.month, 2);
  EXPECT_EQ(member.day, 29);
}

TEST(ExtensionsTest, GlobalRecordsReplacedAndRemoved) {
  Extensions extensions;
  // Keys that change no member are not kept.
  extensions.add_global({{"path", "first"}, {"mtime", "1"}, {"comment", "c"}});
  // The new path replaces the old one and the empty mtime deletes the earlier record, which leaves
  // a single entry.
  extensions.add_global({{"path", "second"}, {"mtime", ""}});
  EXPECT_EQ(extensions.global, (std::vector<PaxRecord>{{"path", "second"}}));
  extensions.local = {{"path", "p"}};
  extensions.long_name = "n";
  extensions.problems = {"a problem"};
  extensions.pending = true;
  // Local records, long name, problems and the pending flag must go, or they would leak into the
  // following member. The global record stays because it holds for later members too.
  extensions.next_member();
  EXPECT_TRUE(extensions.local.empty());
  EXPECT_FALSE(extensions.long_name);
  EXPECT_TRUE(extensions.problems.empty());
  EXPECT_FALSE(extensions.pending);
  EXPECT_EQ(extensions.global.size(), 1u);
}

// In the three good forms size becomes that of the unpacked file, while data_size stays at the
// 8192 bytes stored, two chunks of 4096. A layout that cannot be used gives kNone and one problem,
// and the member stays a plain one of 8192 bytes.
TEST(MergeExtensionsTest, SparseForms) {
  // The records that GNU tar writes for a file of 3 MiB holding 4 KiB at
  // 1 MiB and the last 4 KiB.
  const std::vector<SparseChunk> chunks = {{1048576, 4096}, {3141632, 4096}, {3145728, 0}};
  struct Case {
    const char* name;
    std::vector<PaxRecord> local;
    SparseForm form;
    std::string name_want;
    std::uint64_t size;
    // Empty for 1.0 although that member is sparse, because this form keeps its map at the front
    // of the member's data. In the other two the closing chunk of length zero, at the file's end,
    // is kept.
    std::vector<SparseChunk> map;
    std::size_t problems;
  } cases[] = {
      {"0.0",
       {{"GNU.sparse.size", "3145728"},
        {"GNU.sparse.numblocks", "3"},
        {"GNU.sparse.offset", "1048576"},
        {"GNU.sparse.numbytes", "4096"},
        {"GNU.sparse.offset", "3141632"},
        {"GNU.sparse.numbytes", "4096"},
        {"GNU.sparse.offset", "3145728"},
        {"GNU.sparse.numbytes", "0"},
        {"mtime", "1"}},
       SparseForm::kPax00,
       "GNUSparseFile.1/sp",
       3145728,
       chunks,
       0},
      {"0.1",
       {{"GNU.sparse.size", "3145728"},
        {"GNU.sparse.numblocks", "3"},
        {"GNU.sparse.name", "sp"},
        {"GNU.sparse.map", "1048576,4096,3141632,4096,3145728,0"}},
       SparseForm::kPax01,
       "sp",
       3145728,
       chunks,
       0},
      {"1.0",
       {{"GNU.sparse.major", "1"},
        {"GNU.sparse.minor", "0"},
        {"GNU.sparse.name", "dir/sp"},
        {"GNU.sparse.realsize", "3145728"}},
       SparseForm::kPax10,
       "dir/sp",
       3145728,
       {},
       0},
      {"unknown version",
       {{"GNU.sparse.major", "2"}, {"GNU.sparse.minor", "0"}},
       SparseForm::kNone,
       "GNUSparseFile.1/sp",
       8192,
       {},
       1},
      {"no real size",
       {{"GNU.sparse.map", "0,10"}},
       SparseForm::kNone,
       "GNUSparseFile.1/sp",
       8192,
       {},
       1},
      {"odd map",
       {{"GNU.sparse.size", "10"}, {"GNU.sparse.map", "0,10,20"}},
       SparseForm::kNone,
       "GNUSparseFile.1/sp",
       8192,
       {},
       1},
      {"offset without length",
       {{"GNU.sparse.size", "10"}, {"GNU.sparse.offset", "0"}},
       SparseForm::kNone,
       "GNUSparseFile.1/sp",
       8192,
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extensions extensions;
    extensions.local = c.local;
    MemberRecord member = header_member();
    // Differs from the names in the GNU.sparse.name rows, which shows whether that record was
    // applied; 0.0 has no such record and keeps this one.
    member.name = "GNUSparseFile.1/sp";
    member.size = member.data_size = 8192;
    std::vector<std::string> problems;
    EXPECT_EQ(merge_extensions(extensions, member, problems), c.form);
    EXPECT_EQ(member.name, c.name_want);
    EXPECT_EQ(member.size, c.size);
    EXPECT_EQ(member.data_size, 8192u);
    EXPECT_EQ(member.is_sparse, c.form != SparseForm::kNone);
    EXPECT_EQ(member.sparse_map, c.map);
    EXPECT_EQ(problems.size(), c.problems);
  }
}

// A map describes the data of one member, so taking it from a global header would lay it over the
// members that follow. The size must stay 10 and not become 100.
TEST(MergeExtensionsTest, SparseRecordsOfAGlobalHeaderAreIgnored) {
  Extensions extensions;
  extensions.add_global({{"GNU.sparse.size", "100"}, {"GNU.sparse.map", "0,10"}});
  MemberRecord member = header_member();
  std::vector<std::string> problems;
  EXPECT_EQ(merge_extensions(extensions, member, problems), SparseForm::kNone);
  EXPECT_EQ(member.size, 10u);
  EXPECT_FALSE(member.is_sparse);
}

}  // namespace
}  // namespace kippa
