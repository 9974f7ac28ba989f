#include "extractor/member.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A header block with `text` written at `offset`.
struct Block {
  unsigned char bytes[kBlockSize] = {};
  Block& put(int offset, const std::string& text) {
    std::memcpy(bytes + offset, text.data(), text.size());
    return *this;
  }
};

TEST(OctalFieldTest, DigitsAndWidths) {
  struct Case {
    const char* field;
    std::int16_t want_short;
    std::int32_t want_long;
  } cases[] = {
      {"0000644 ", 420, 420},
      {"0000755\0", 493, 493},
      {"0100644", -32348, 0100644},
      {"0001750", 1000, 1000},
      {"0177776", -2, 0177776},
      {"       ", 0, 0},
      {"0000019", 17, 17},
      {"12 34", 668, 668},
      {"  -7x+", 7, 7},
      {"\x80" "7\xff" "1", 57, 57},
      {"17777777777", -1, 2147483647},
      {"20000000000", 0, -2147483647 - 1},
      {"77777777777", -1, -1},
      {"377777777777", -1, -1},
  };
  for (const Case& c : cases) {
    Block block;
    std::memset(block.bytes, 0, sizeof block.bytes);
    std::size_t length = std::strlen(c.field);
    if (length == 0) length = 7;
    std::memcpy(block.bytes + 10, c.field, length);
    const int last = 10 + static_cast<int>(length) - 1;
    EXPECT_EQ(octal_short(block.bytes, 10, last), c.want_short) << "octal_short(\"" << c.field << "\")";
    EXPECT_EQ(octal_long(block.bytes, 10, last), c.want_long) << "octal_long(\"" << c.field << "\")";
  }
}

TEST(OctalFieldTest, ReadsOnlyBetweenItsBounds) {
  Block block;
  block.put(0, "9991234999");
  EXPECT_EQ(octal_short(block.bytes, 3, 6), 01234);
}

TEST(ConvertTimeTest, CalendarDates) {
  struct Case {
    std::int32_t mtime;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {86399, 1970, 1, 1, 23, 59, 59},
      {31536000, 1971, 1, 1, 0, 0, 0},
      {63072000, 1972, 1, 1, 0, 0, 0},
      {68169600, 1972, 2, 29, 0, 0, 0},
      {68256000, 1972, 3, 1, 0, 0, 0},
      {94608000, 1972, 12, 31, 0, 0, 0},
      {94694400, 1973, 1, 1, 0, 0, 0},
      {725846400, 1993, 1, 1, 0, 0, 0},
      {726241510, 1993, 1, 5, 13, 45, 10},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {951868800, 2000, 3, 1, 0, 0, 0},
      {2147483647, 2038, 1, 19, 3, 14, 7},
      // Negative values are the times past 2^31 seconds.
      {-2147483647 - 1, 2038, 1, 19, 3, 14, 8},
      {-1, 2106, 2, 7, 6, 28, 15},
  };
  for (const Case& c : cases) {
    MemberRecord member;
    member.mtime = c.mtime;
    convert_time(member);
    SCOPED_TRACE("convert_time(" + std::to_string(c.mtime) + ")");
    EXPECT_EQ(member.year, c.year);
    EXPECT_EQ(member.month, c.month);
    EXPECT_EQ(member.day, c.day);
    EXPECT_EQ(member.hour, c.hour);
    EXPECT_EQ(member.minute, c.minute);
    EXPECT_EQ(member.second, c.second);
  }
}

TEST(DecodeHeaderTest, FieldsAndKind) {
  Block block;
  block.put(0, "src/main.c")
      .put(100, "0000644 ")
      .put(108, "0000144 ")
      .put(116, "0000012 ")
      .put(124, "00000002322 ")
      .put(136, "05322310346 ")
      .put(156, "5");  // the type flag never decides the kind
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  EXPECT_EQ(member.name, "src/main.c");
  EXPECT_EQ(member.mode, 0644);
  EXPECT_EQ(member.uid, 100);
  EXPECT_EQ(member.gid, 10);
  EXPECT_EQ(member.size, 1234);
  EXPECT_EQ(member.mtime, 726241510);
  EXPECT_EQ(member.day, 5);
  EXPECT_FALSE(member.is_directory);
  EXPECT_FALSE(member.is_link());
}

TEST(DecodeHeaderTest, KindFromNameAndLinkNameOnly) {
  struct Case {
    const char* name;
    const char* link_name;
    bool directory, link;
  } cases[] = {
      {"docs/", "", true, false},
      {"docs", "", false, false},
      {"docs\\", "", false, false},
      {"lib/libx.so", "libx.so.1", false, true},
      {"dir/", "target", true, true},
  };
  for (const Case& c : cases) {
    Block block;
    block.put(0, c.name).put(157, c.link_name).put(156, "0");
    MemberRecord member = header_template();
    decode_header(block.bytes, member);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member.is_directory, c.directory);
    EXPECT_EQ(member.is_link(), c.link);
  }
}

TEST(DecodeHeaderTest, FullWidthNamesStopAtTheirField) {
  Block block;
  std::memset(block.bytes, 'n', 100);
  block.put(100, "0000644");
  std::memset(block.bytes + 157, 'k', 100);
  block.put(257, "ustar");
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  EXPECT_EQ(member.name, std::string(100, 'n'));
  EXPECT_EQ(member.link_name, std::string(100, 'k'));
}

TEST(DecodeHeaderTest, AllOnesBlockStaysInRange) {
  Block block;
  std::memset(block.bytes, 0xFF, sizeof block.bytes);
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  EXPECT_EQ(member.name.size(), 100u);
  EXPECT_EQ(member.size, 0);
  EXPECT_EQ(member.year, 1970);
  EXPECT_TRUE(member.is_link());
}

}  // namespace
}  // namespace kippa
