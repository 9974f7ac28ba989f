// The headers that kippa writes, read back by kippa's own header decoding
// and pax parsing (written apart from the writer), and the pax records'
// lengths against their text.
#include "extractor/create/tar_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/archive/extended_header.h"
#include "extractor/member.h"

namespace kippa {
namespace {

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The records of the pax header in front of the ustar block, none when
// there is no pax header.
std::vector<PaxRecord> records_of(const std::string& blocks) {
  // One block alone is the ustar header. Anything longer is laid out as the pax header's block,
  // its records padded to whole blocks, then the ustar block.
  if (blocks.size() == kBlockSize) return {};
  MemberRecord pax = header_template();
  decode_header(bytes(blocks), pax);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(pax.type_flag, kTypePaxLocal);
  std::vector<std::string> problems;
  // Cutting at pax.size keeps the padding and the ustar block behind it away from the parser.
  std::vector<PaxRecord> records =
      parse_pax_records(std::string_view(blocks).substr(kBlockSize, pax.size), problems);
  EXPECT_TRUE(problems.empty());
  return records;
}

// The checksum as a reader checks it: the block's bytes with the checksum
// field taken as blanks.
bool checksum_right(const unsigned char* block) {
  unsigned sum = 0;
  // The field is the eight bytes 148 to 155; each counts as a blank whatever it holds, because the
  // sum was taken before it was filled in.
  for (int i = 0; i < kBlockSize; ++i) sum += i >= 148 && i < 156 ? ' ' : block[i];
  return octal_wide(block, 148, 154) == sum;
}

// The length includes its own digits. " path=" with 90 bytes and the newline makes 97, and two
// digits make 99. With 91 bytes it is 98, and two digits would make 100, which needs a third, so
// the record is 101 long.
TEST(TarWriter, PaxRecordLengthsCountTheirOwnDigits) {
  const struct {
    std::string key, value, want;
  } cases[] = {
      {"path", "a", "9 path=a\n"},
      {"path", std::string(90, 'x'), "99 path=" + std::string(90, 'x') + "\n"},
      {"path", std::string(91, 'x'), "101 path=" + std::string(91, 'x') + "\n"},
      {"path", std::string(92, 'x'), "102 path=" + std::string(92, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pax_record(c.key, c.value), c.want) << c.value.size();
  }
}

// A header of `name` with what `change` sets.
template <typename Change>
MemberHeader header_of(std::string name, Change change) {
  MemberHeader header;
  header.name = std::move(name);
  change(header);
  return header;
}

MemberHeader header_of(std::string name) {
  return header_of(std::move(name), [](MemberHeader&) {});
}

TEST(TarWriter, WhatUstarCannotHoldGoesIntoPaxRecords) {
  const std::string long_component(120, 'f');
  // 125 bytes, too long for the name field's 100, but at the first slash it splits into a prefix
  // of 60 and a name of 64.
  const std::string split_path = std::string(60, 'd') + "/" + std::string(60, 'e') + "/x.c";
  // The records are compared in order, so hdrcharset must come before the path it applies to. The
  // size 1 << 33 is 8 to the power of 11, the first that eleven octal digits cannot hold.
  const struct {
    const char* what;
    MemberHeader header;
    std::vector<PaxRecord> records;
  } cases[] = {
      {"a short name", header_of("docs/readme.txt"), {}},
      {"a long name that ustar splits at a slash", header_of(split_path), {}},
      {"one component too long",
       header_of("a/" + long_component),
       {{"path", "a/" + long_component}}},
      {"a name that is not ASCII", header_of("caf\xc3\xa9"), {{"path", "caf\xc3\xa9"}}},
      {"a name that is not UTF-8",
       header_of("\xe9t\xe9"),
       {{"hdrcharset", "BINARY"}, {"path", "\xe9t\xe9"}}},
      {"a long link",
       header_of("l",
                 [](MemberHeader& h) {
                   h.type = kTypeSymbolicLink;
                   // One byte more than the link field's 100.
                   h.link_name = std::string(101, 't');
                 }),
       {{"linkpath", std::string(101, 't')}}},
      {"large ids and long owner names",
       header_of("x",
                 [](MemberHeader& h) {
                   h.uid = 3000000;
                   h.gid = 2097151;  // the most that ustar holds
                   // The field has 32 bytes and needs a closing NUL, so 31 is the longest name
                   // that fits.
                   h.uname = std::string(32, 'u');
                 }),
       {{"uid", "3000000"}, {"uname", std::string(32, 'u')}}},
      {"a size past eight gigabytes",
       header_of("big", [](MemberHeader& h) { h.size = 1ull << 33; }),
       {{"size", "8589934592"}}},
      {"a time before 1970",
       header_of("old", [](MemberHeader& h) { h.mtime = -1; }),
       {{"mtime", "-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blocks = header_blocks(c.header);
    ASSERT_EQ(blocks.size() % kBlockSize, 0u);
    EXPECT_EQ(records_of(blocks), c.records);
    // The ustar block is the last one, with or without a pax header before it.
    const unsigned char* own = bytes(blocks) + blocks.size() - kBlockSize;
    EXPECT_TRUE(checksum_right(own));
    // The literal is in two parts because "\000" would be read as a single escape; the length is
    // given because the text contains a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own) + kMagicStart, 8),
              std::string("ustar\0"
                          "00",
                          8));
    // Without records the block alone must give back every value, the split path joined again.
    // With records its fields may hold only part of a value, so they are not compared.
    if (c.records.empty()) {
      MemberRecord member = header_template();
      decode_header(own, member);
      EXPECT_EQ(member.name, c.header.name);
      EXPECT_EQ(member.size, c.header.size);
      EXPECT_EQ(member.mtime, c.header.mtime);
    }
  }
}

TEST(TarWriter, TheArchiveEndsWithTwoZeroBlocksInWholeRecords) {
  // After 9216 bytes two blocks fill the record exactly. After 9728 only 512 bytes are left in it,
  // so the end has to run on to 20480.
  for (const std::uint64_t written : {0ull, 512ull, 9216ull, 9728ull, 10240ull}) {
    const std::string end = archive_end(written);
    EXPECT_GE(end.size(), 2u * kBlockSize) << written;
    EXPECT_EQ((written + end.size()) % 10240, 0u) << written;
    EXPECT_EQ(end.find_first_not_of('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace kippa
