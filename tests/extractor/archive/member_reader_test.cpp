// Extension headers and sparse members through the whole member loop, run
// in-process on the fake platform: what is listed, counted, mapped and
// written, and what is warned of.
#include "extractor/archive/member_reader.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/archive/block_reader.h"
#include "tests/extractor/fake_platform.h"

namespace kippa {
namespace {

using kippa_test::Exited;
using kippa_test::FakeFileSystem;
using kippa_test::FakeKeyboard;
using kippa_test::FakePlatform;
using kippa_test::FakeProcess;
using kippa_test::StringStream;

// Both runs in check() must open their error text with this line, so the cases hold only what
// comes after it.
constexpr char kBanner[] = "Tape Archiver 1.0\n";
// Two blocks of zeros, the mark that ends a tar archive. It is built by count, since a plain
// literal would stop at its first NUL.
const std::string kEnd(1024, '\0');

// The closing count on the error stream. A symbolic link is listed but not counted: the long link
// name case expects 0.
std::string summary(int count) { return "\nprocessed " + std::to_string(count) + " file(s).\n"; }

std::string padded(std::string bytes) {
  // Rounds up to whole 512-byte blocks: 5 bytes give 516 / 512 = 1 block, 512 bytes stay 512, and
  // empty data gets no block at all.
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

// One header block: octal mode, size and time (1993-06-13 19:33:20), a
// type flag and the POSIX magic.
std::string header(const std::string& name, std::size_t size, char type_flag = '0',
                   const std::string& link = "") {
  // Fields not written below stay NUL, the owner and group among them, which is why the listings
  // expect 0/0.
  std::string block(512, '\0');
  // Takes out as many bytes as it puts in, so the block stays at 512. A name has to fit the 100
  // bytes before the mode; the longer ones go into an extension header.
  block.replace(0, name.size(), name);
  std::snprintf(&block[100], 8, "%07o", 0644);
  // Eleven octal digits and a NUL fill the 12-byte field: 1029 becomes 00000002005.
  std::snprintf(&block[124], 12, "%011zo", size);
  std::snprintf(&block[136], 12, "%011o", 740000000);
  block[156] = type_flag;
  block.replace(157, link.size(), link);
  // The explicit length keeps the magic's closing NUL. Without it five bytes would replace six,
  // and the block would come out at 511.
  block.replace(257, 6, std::string("ustar\0", 6));
  return block;
}

std::string member(const std::string& name, const std::string& data, char type_flag = '0') {
  // The header states the size before padding, so the reader has to work out for itself where the
  // next header starts.
  return header(name, data.size(), type_flag) + padded(data);
}

std::string record(const std::string& key, const std::string& value) {
  // A pax record opens with its own length, and that length counts its own digits. `rest` is
  // everything but those digits: key, value, space, equals sign and newline.
  const std::size_t rest = key.size() + value.size() + 3;
  // Starts from a one-digit length and goes up until digits and rest add up. For path=own the rest
  // is 10: 11 fails, as its two digits make 12, and 12 fits, giving "12 path=own".
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

// A type S header of `stored` bytes of data for a file of `real_size`
// bytes, its first chunks in the header and the rest in extension blocks.
std::string old_sparse(const std::string& name, std::size_t stored, std::size_t real_size,
                       const std::vector<SparseChunk>& chunks) {
  // The size field counts the stored data alone; the extension blocks that may follow the header
  // are not part of it.
  std::string bytes = header(name, stored, 'S');
  std::snprintf(&bytes[483], 12, "%011zo", real_size);
  // Four entries of 24 bytes fill 386 to 481, with the flag for an extension block right behind
  // them at 482.
  std::size_t at = 386;
  std::size_t entries_left = 4;
  std::size_t extended_at = 482;
  for (const SparseChunk& chunk : chunks) {
    // A block is added only when a chunk finds no room, so a map of exactly four leaves the flag
    // at zero. Thirty chunks go 4 into the header, 21 into one block and 5 into a second.
    if (entries_left == 0) {
      // Marks the block just filled, so it has to come before `extended_at` moves on to the new
      // one.
      bytes[extended_at] = 1;
      at = bytes.size();
      bytes.append(512, '\0');
      entries_left = 21;
      // 21 entries of 24 bytes take 504, which puts this block's own flag right behind them.
      extended_at = at + 504;
    }
    std::snprintf(&bytes[at], 12, "%011llo", static_cast<unsigned long long>(chunk.offset));
    std::snprintf(&bytes[at + 12], 12, "%011llo", static_cast<unsigned long long>(chunk.length));
    at += 24;
    --entries_left;
  }
  return bytes;
}

struct Case {
  const char* name;
  std::string archive;
  int status;
  std::string out;                                         // of tv
  std::string err;                                         // after the banner, of tv and of x alike
  std::string map;                                         // of x
  std::vector<std::pair<std::string, std::string>> files;  // of x
  // Kept apart from `err` because only extraction maps names and can warn of them. These warnings
  // are expected ahead of `err`.
  std::string x_warnings = "";                             // of x only, after the banner
};

// Lists the archive, then extracts it, each on a platform of its own, so that the second run sees
// no file or text left by the first.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  FakePlatform listing;
  listing.file_system.files["t.tar"].bytes = c.archive;
  EXPECT_EQ(listing.run({"tv", "f", "t.tar"}), c.status);
  EXPECT_EQ(listing.out.text(), c.out);
  EXPECT_EQ(listing.err.text(), kBanner + c.err);

  FakePlatform extraction;
  extraction.file_system.files["t.tar"].bytes = c.archive;
  EXPECT_EQ(extraction.run({"x", "g", "m.map", "f", "t.tar"}), c.status);
  EXPECT_EQ(extraction.err.text(), kBanner + c.x_warnings + c.err);
  EXPECT_EQ(extraction.file_system.text("m.map"), c.map);
  // Only the files a case lists are looked at. A case may map a file and leave its bytes out, as
  // the one with an extension header at the end of the file does.
  for (const auto& [path, bytes] : c.files) {
    EXPECT_EQ(extraction.file_system.text(path), bytes) << path;
  }
}

// The time that header() writes, as the listing shows it, without the seconds.
const char kDate[] = " Jun 13 19:33 1993 ";

// The newline comes first, so a case adds one more after its last entry, and the listing of an
// archive with no members is a lone newline.
std::string line(const std::string& kind_and_size, const std::string& name) {
  return "\n" + kind_and_size + kDate + name;
}

// The member reader alone, over an archive in memory and the reader's own
// state, with no run around it: each member as the reader folds it (its
// name, real size, data size and sparse map), its data dropped, until the
// reader says the archive ends; then the warnings, and the status of a
// failure exit, 0 when none was taken.
TEST(MemberReaderTest, FoldsEachMemberWithNoRunAroundIt) {
  // `size` is the file's real size and `data_size` the bytes the archive holds for it. They differ
  // only in the sparse row, 515 against 3.
  struct Folded {
    std::string name;
    std::uint64_t size;
    std::uint64_t data_size;
    std::vector<SparseChunk> sparse_map;
    bool operator==(const Folded&) const = default;
  };
  struct Row {
    const char* name;
    std::string archive;
    std::vector<Folded> members;
    std::string err;
    int status;
  };
  // 122 characters, more than the 100 bytes of a header's name field.
  const std::string long_name = std::string(120, 'n') + "/f";
  // One chunk of 3 bytes at 512, padded to a block. Its row stores 512 + 3 bytes; the map's 512
  // come off, which leaves a data size of 3, while the real size of 515 comes from the pax record.
  const std::string map_10 = padded("1\n512\n3\n");
  // In the global header's row, "own" holds for the one member behind it and b falls back to
  // "global". The malformed record claims 99 bytes where 10 are there. The extension data cut
  // short promises 2000 bytes, which is four blocks, and only two follow.
  const Row rows[] = {
      {"plain members, then the end block",
       member("a", "1") + member("b", "22") + kEnd,
       {{"a", 1, 1, {}}, {"b", 2, 2, {}}},
       "",
       0},
      {"end of the file with no end block", member("a", "1"), {{"a", 1, 1, {}}}, "", 0},
      {"long name folded, the extension header no member",
       member("././@LongLink", long_name + '\0', 'L') + member("short", "data") + kEnd,
       {{long_name, 4, 4, {}}},
       "",
       0},
      {"a member's x header over the global one",
       member("g", record("path", "global"), 'g') + member("x", record("path", "own"), 'x') +
           member("a", "1") + member("b", "2") + kEnd,
       {{"own", 1, 1, {}}, {"global", 1, 1, {}}},
       "",
       0},
      {"pax 1.0 sparse map read from the data",
       member("x",
              record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                  record("GNU.sparse.name", "sp") + record("GNU.sparse.realsize", "515"),
              'x') +
           header("GNUSparseFile.1/sp", map_10.size() + 3) + map_10 + padded("abc") + kEnd,
       {{"sp", 515, 3, {{512, 3}}}},
       "",
       0},
      {"malformed record warned naming the member",
       member("x", "99 path=x\n", 'x') + member("m", "1") + kEnd,
       {{"m", 1, 1, {}}},
       "kippa: m: ignoring a pax record whose length is wrong\n",
       0},
      {"extension header with no member after it",
       member("x", record("uid", "1"), 'x') + kEnd,
       {},
       "kippa: ignoring an extension header at the end of the archive: it belongs to no "
       "member\n",
       0},
      {"header cut short",
       member("a", "1") + std::string(100, 'h'),
       {{"a", 1, 1, {}}},
       "\nArchive header is too short\n",
       kStatusShort},
      {"extension data cut short",
       header("././@LongLink", 2000, 'L') + std::string(1024, 'n'),
       {},
       "\n././@LongLink is too short\n",
       kStatusShort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFileSystem file_system;
    FakeKeyboard keyboard;
    FakeProcess process;
    StringStream err;
    file_system.files["t.tar"].bytes = row.archive;
    const FailureExits failures{file_system, keyboard, process, err};
    ArchiveReader reader(file_system, err, failures);
    // Declared outside the try, so that members read before a failure exit are still compared: the
    // "header cut short" row expects both the member a and a status.
    std::vector<Folded> members;
    int status = 0;
    try {
      open_archive(reader, "t.tar");
      make_block_buffer(reader);
      // The end is asked for first, so no header is read once the archive is over.
      while (!archive_at_end(reader) && read_member_header(reader, header_template())) {
        const MemberRecord& m = reader.member;
        // Copies the values out, since `m` refers to the reader's own record, which the next round
        // uses again.
        members.push_back({m.name, m.size, m.data_size, m.sparse_map});
        // Drops the bytes stored, not the real size: for the sparse row, dropping 515 bytes
        // instead of 3 would run on into the blocks behind the member.
        drop_data(reader, m.data_size);
      }
    } catch (const Exited& exited) {
      status = exited.status;
    }
    EXPECT_EQ(members, row.members);
    EXPECT_EQ(err.text(), row.err);
    EXPECT_EQ(status, row.status);
  }
}

TEST(MemberReaderTest, ExtensionHeaders) {
  const std::string long_name = std::string(120, 'd') + "/" + std::string(30, 'f');
  // Each part keeps its first eight characters and takes the sum of all its character codes in hex
  // as extension: 120 times 'd' (100) is 12000, or 2EE0, and 30 times 'f' (102) is 3060, or BF4.
  // The short names follow suit, padded to three digits: a is 061.
  const std::string mapped = "dddddddd.2EE0\\ffffffff.BF4";
  // 2EE0 has four characters where an 8.3 extension takes three. BF4 fits, so only the directory
  // is warned of.
  const std::string not_83 =
      "kippa: " + long_name + ": its DOS name dddddddd.2EE0 is no valid 8.3 name\n";
  // The value alone is as long as the bound, so key, length and newline push the record over it.
  const std::string big_pax = record("comment", std::string(kMaxExtensionData, 'c'));
  // The long link name must win over "short" in the link's own header, and the extracted l.06C
  // holds the target as its text. The pax size of 3 must win over the header's 0, or "abc" would
  // be taken for the next header. Extension data that is too large is passed over, and the member
  // behind it is still read under its own name.
  const Case cases[] = {
      {"long name",
       member("././@LongLink", long_name + '\0', 'L') + member("short", "data") + kEnd,
       0,
       line("-rw-r--r-- 0/0       4", long_name) + "\n",
       summary(1),
       long_name + " " + mapped + "\r\n",
       {{mapped, "data"}},
       not_83},
      {"long link name",
       member("././@LongLink", "t/" + long_name + '\0', 'K') + header("l", 0, '2', "short") + kEnd,
       0,
       line("lrw-r--r-- 0/0       0", "l -> t/" + long_name) + "\n",
       summary(0),
       "l l.06C\r\n",
       {{"l.06C", "t/" + long_name}}},
      {"pax path and size over the header's",
       member("PaxHeaders/x", record("path", long_name) + record("size", "3"), 'x') +
           header("x", 0) + padded("abc") + kEnd,
       0,
       line("-rw-r--r-- 0/0       3", long_name) + "\n",
       summary(1),
       long_name + " " + mapped + "\r\n",
       {{mapped, "abc"}},
       not_83},
      {"global header for every later member",
       member("pax_global_header", record("uid", "7"), 'g') + member("a", "1") + member("b", "2") +
           kEnd,
       0,
       line("-rw-r--r-- 7/0       1", "a") + line("-rw-r--r-- 7/0       1", "b") + "\n",
       summary(2),
       "a a.061\r\nb b.062\r\n",
       {{"a.061", "1"}, {"b.062", "2"}}},
      {"malformed records warned naming the member",
       member("PaxHeaders/x", "99 path=x\n" + record("uid", "x7"), 'x') + member("m", "1") + kEnd,
       0,
       line("-rw-r--r-- 0/0       1", "m") + "\n",
       "kippa: m: ignoring a pax record whose length is wrong\n"
       "kippa: m: ignoring the pax record uid, whose value cannot be read\n" +
           summary(1),
       "m m.06D\r\n",
       {{"m.06D", "1"}}},
      {"extension data too large to hold",
       member("PaxHeaders/x", big_pax, 'x') + member("m", "1") + kEnd,
       0,
       line("-rw-r--r-- 0/0       1", "m") + "\n",
       "kippa: PaxHeaders/x: ignoring its " + std::to_string(big_pax.size()) +
           " bytes of extension data, too many to be names or records\n" + summary(1),
       "m m.06D\r\n",
       {{"m.06D", "1"}}},
      {"extension header at the end of the file",
       member("a", "1") + member("././@LongLink", "n", 'L'),
       0,
       line("-rw-r--r-- 0/0       1", "a") + "\n",
       "kippa: ignoring an extension header at the end of the archive: it belongs to no member\n" +
           summary(1),
       "a a.061\r\n",
       {}},
      {"extension header before the end block",
       member("PaxHeaders/x", record("uid", "1"), 'x') + kEnd,
       0,
       "\n",
       "kippa: ignoring an extension header at the end of the archive: it belongs to no member\n" +
           summary(0),
       "",
       {}},
      {"global header alone",
       member("pax_global_header", record("comment", "c"), 'g') + kEnd,
       0,
       "\n",
       summary(0),
       "",
       {}},
      {"archive cut inside the extension data",
       header("././@LongLink", 2000, 'L') + std::string(1024, 'n'),
       6,
       "\n",
       "\n././@LongLink is too short\n",
       "",
       {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(MemberReaderTest, SparseMembers) {
  const std::string a(512, 'a'), b(512, 'b'), z(5, 'z');
  const std::string holes(1024, '\0');
  // A file of 3000 bytes: 512 bytes at 1024, 512 at 2048, 5 at 2995.
  const std::string real = holes + a + std::string(512, '\0') + b + std::string(435, '\0') + z;
  // The empty chunk at 3000 holds no data and marks where the file ends. The lengths add up to 512
  // + 512 + 5 = 1029, the stored size given in the headers below.
  const std::vector<SparseChunk> chunks = {{1024, 512}, {2048, 512}, {2995, 5}, {3000, 0}};
  const std::string data = a + b + padded(z);
  // Thirty chunks, each behind a hole of 512 bytes, enough to need two extension blocks. The last
  // one ends at 30720 of 40960 bytes, so the closing hole can come only from the real size.
  std::vector<SparseChunk> many;
  std::string many_data, many_real(40 * 1024, '\0');
  for (std::uint64_t i = 0; i < 30; ++i) {
    many.push_back({i * 1024 + 512, 512});
    const std::string piece(512, static_cast<char>('A' + i % 26));
    many_data += piece;
    many_real.replace(i * 1024 + 512, 512, piece);
  }
  // The count of chunks comes first, then an offset and a length for each, one number to a line.
  const std::string map_10 = padded("4\n1024\n512\n2048\n512\n2995\n5\n3000\n0\n");
  const std::string pax_10 = record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                             record("GNU.sparse.name", "sp") +
                             record("GNU.sparse.realsize", "3000");
  // A plain member behind each sparse one: it is read right only if the reader used up exactly the
  // sparse member's map, data and padding.
  const std::string after = member("after", "after") + kEnd;
  const std::string after_line = line("-rw-r--r-- 0/0       5", "after") + "\n";
  const std::string as_stands = "kippa: sp: ignoring the sparse map, ";
  // A map that is refused costs the file its holes, not its data: the listed size falls from 3000
  // to what is stored, and the bytes are written one after another. In pax 1.0 the map's block is
  // already read by then, so 512 + 5 stored bytes leave 5, and a map of nine chunks that fills all
  // 512 stored bytes leaves an empty file.
  const Case cases[] = {
      {"old GNU",
       old_sparse("sp", 1029, 3000, chunks) + data + after,
       0,
       line("-rw-r--r-- 0/0    3000", "sp") + after_line,
       summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", real}, {"after.212", "after"}}},
      {"old GNU with extension blocks",
       old_sparse("sp", many_data.size(), many_real.size(), many) + many_data + after,
       0,
       line("-rw-r--r-- 0/0   40960", "sp") + after_line,
       summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", many_real}, {"after.212", "after"}}},
      {"pax 0.1",
       member("PaxHeaders/sp",
              record("GNU.sparse.size", "3000") + record("GNU.sparse.name", "sp") +
                  record("GNU.sparse.map", "1024,512,2048,512,2995,5,3000,0"),
              'x') +
           header("GNUSparseFile.1/sp", 1029) + data + after,
       0,
       line("-rw-r--r-- 0/0    3000", "sp") + after_line,
       summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", real}, {"after.212", "after"}}},
      {"pax 1.0",
       member("PaxHeaders/sp", pax_10, 'x') + header("GNUSparseFile.1/sp", map_10.size() + 1029) +
           map_10 + data + after,
       0,
       line("-rw-r--r-- 0/0    3000", "sp") + after_line,
       summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", real}, {"after.212", "after"}}},
      {"all holes",
       old_sparse("sp", 0, 3000, {{3000, 0}}) + after,
       0,
       line("-rw-r--r-- 0/0    3000", "sp") + after_line,
       summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", std::string(3000, '\0')}}},
      {"chunks out of order",
       old_sparse("sp", 1024, 3000, {{2048, 512}, {0, 512}}) + a + b + after,
       0,
       line("-rw-r--r-- 0/0    1024", "sp") + after_line,
       as_stands + "as its chunks are out of order, and reading the data as it stands\n" +
           summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", a + b}, {"after.212", "after"}}},
      {"more chunks than data",
       old_sparse("sp", 512, 3000, {{0, 512}, {1024, 512}}) + a + after,
       0,
       line("-rw-r--r-- 0/0     512", "sp") + after_line,
       as_stands +
           "as it holds more data than the archive does, and reading the data as it "
           "stands\n" +
           summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", a}, {"after.212", "after"}}},
      {"pax 1.0 map that cannot be read",
       member("PaxHeaders/sp", pax_10, 'x') + header("GNUSparseFile.1/sp", 512 + 5) +
           padded("2\nx\n") + padded(z) + after,
       0,
       line("-rw-r--r-- 0/0       5", "sp") + after_line,
       as_stands + "which cannot be read, and reading the data as it stands\n" + summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", z}, {"after.212", "after"}}},
      {"pax 1.0 map running past the data",
       member("PaxHeaders/sp", pax_10, 'x') + header("GNUSparseFile.1/sp", 512) +
           padded("9\n1\n2\n") + after,
       0,
       line("-rw-r--r-- 0/0       0", "sp") + after_line,
       as_stands + "which cannot be read, and reading the data as it stands\n" + summary(2),
       "sp sp.0E3\r\nafter after.212\r\n",
       {{"sp.0E3", ""}, {"after.212", "after"}}},
  };
  for (const Case& c : cases) check(c);
}

// The file's bytes alone cannot tell a hole that was skipped from one written as zeros, so this
// looks at the calls that made the file.
TEST(MemberReaderTest, SparseChunksLandAtTheirOffsets) {
  FakePlatform fake;
  const std::vector<SparseChunk> chunks = {{1024, 512}, {2995, 5}, {3000, 0}};
  fake.file_system.files["t.tar"].bytes =
      old_sparse("sp", 517, 3000, chunks) + std::string(512, 'a') + padded("zzzzz") + kEnd;
  ASSERT_EQ(fake.run({"x", "g", "m.map", "f", "t.tar"}), 0);
  std::vector<std::string> writes;
  for (const std::string& entry : fake.file_system.log) {
    // rfind from position 0 matches only at the start of the entry, so this leaves out the entries
    // that begin with "create" or "time".
    if (entry.rfind("create", 0) != 0 && entry.rfind("time", 0) != 0) writes.push_back(entry);
  }
  // Holes are passed by seeking, with no zeros written, and the empty chunk at 3000 brings no seek
  // or write. The size is still set, though the last write already ends at 2995 + 5 = 3000.
  const std::vector<std::string> want = {"seek sp.0E3 1024", "write sp.0E3 512", "seek sp.0E3 2995",
                                         "write sp.0E3 5",   "size sp.0E3 3000", "close sp.0E3"};
  EXPECT_EQ(writes, want);
}

}  // namespace
}  // namespace kippa
