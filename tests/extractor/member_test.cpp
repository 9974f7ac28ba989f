/*
 * Checks how a tar header block is decoded into a MemberRecord. The first tests cover the building
 * blocks on their own: the octal and base-256 number readers and the conversion of seconds to a
 * calendar date. The later ones run decode_header on whole blocks, where those pieces meet the
 * rules for names, prefixes and member kinds. Each block starts out zeroed and gets only the
 * fields its case needs.
 */
#include "extractor/member.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A header block with `text` written at `offset`.
struct Block {
  // Zero filling makes each field that is not put read as an empty name or the number 0.
  unsigned char bytes[kBlockSize] = {};
  // Copies exactly text.size() bytes and adds no terminator. Embedded NULs survive only if the
  // caller passes a std::string built with a length, and offset plus size must stay within the
  // block.
  Block& put(int offset, const std::string& text) {
    std::memcpy(bytes + offset, text.data(), text.size());
    return *this;
  }
};

// Characters that are not digits are skipped, so "12 34" reads as 01234 = 668, but 9 counts as a
// digit: "0000019" gives 1 * 8 + 9 = 17. Overflow wraps instead of failing: octal_short keeps the
// low 16 bits, turning 0100644 (33188) into -32348, and octal_wide keeps 64, so a 2 followed by 21
// zeros, which is 2^64, gives 0.
TEST(OctalFieldTest, DigitsAndWidths) {
  struct Case {
    const char* field;
    std::int16_t want_short;
    std::uint64_t want_wide;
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
      {"\x80"
       "7\xff"
       "1",
       57, 57},
      {"17777777777", -1, 2147483647},
      {"20000000000", 0, 2147483648},
      {"77777777777", -1, 8589934591},
      {"377777777777", -1, 34359738367},
      {"1777777777777777777777", -1, 18446744073709551615u},
      {"2000000000000000000000", 0, 0},
  };
  for (const Case& c : cases) {
    Block block;
    std::memset(block.bytes, 0, sizeof block.bytes);
    std::size_t length = std::strlen(c.field);
    if (length == 0) length = 7;
    std::memcpy(block.bytes + 10, c.field, length);
    // The upper bound is inclusive: an eight-character field at 10 ends at 17.
    const int last = 10 + static_cast<int>(length) - 1;
    EXPECT_EQ(octal_short(block.bytes, 10, last), c.want_short)
        << "octal_short(\"" << c.field << "\")";
    EXPECT_EQ(octal_wide(block.bytes, 10, last), c.want_wide)
        << "octal_wide(\"" << c.field << "\")";
  }
}

// Only a first byte of 0x80 or 0xff marks a base-256 field. The value is the low 64 bits of the
// big-endian bytes: in the 8 GiB case the 2 has four bytes after it, giving 2 * 2^32, while in the
// wider case the 1 has eight after it and drops out. The fields are built with an explicit length
// because a plain literal would stop at its first NUL.
TEST(Base256FieldTest, BigEndianTwosComplement) {
  struct Case {
    const char* name;
    std::string field;  // 12 bytes
    bool base256;
    std::int64_t want;
  } cases[] = {
      {"8 GiB", std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), true, 8589934592},
      {"zero", std::string("\x80\0\0\0\0\0\0\0\0\0\0\0", 12), true, 0},
      {"largest", std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12), true,
       9223372036854775807},
      {"minus one", std::string(12, '\xff'), true, -1},
      {"minus 256", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0", 12), true, -256},
      {"low 64 bits of a wider value", std::string("\x80\0\0\x01\0\0\0\0\0\0\0\x05", 12), true, 5},
      {"other high byte is no marker", std::string("\x81\0\0\0\0\0\0\0\0\0\0\0", 12), false, 0},
      {"octal", "00000001750 ", false, 0},
  };
  for (const Case& c : cases) {
    Block block;
    block.put(124, c.field);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_base256(block.bytes, 124), c.base256);
    if (c.base256) {
      EXPECT_EQ(base256(block.bytes, 124, 135), c.want);
    }
  }
}

// The neighbours are nines because 9 counts as a digit, so reading one byte too far on either side
// would change the result.
TEST(OctalFieldTest, ReadsOnlyBetweenItsBounds) {
  Block block;
  block.put(0, "9991234999");
  EXPECT_EQ(octal_short(block.bytes, 3, 6), 01234);
}

// Times before 1970 must round down to the day: -1 is the last second of 31 December 1969, not a
// time on 1 January 1970. Results are held to the years 0 to 9999, so the smallest and largest
// 64-bit values land on the first and last second of that range.
TEST(ConvertTimeTest, CalendarDates) {
  struct Case {
    std::int64_t mtime;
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
      {2147483648, 2038, 1, 19, 3, 14, 8},
      {4294967295, 2106, 2, 7, 6, 28, 15},
      // 2100 is no leap year.
      {4107456000, 2100, 2, 28, 0, 0, 0},
      {4107542400, 2100, 3, 1, 0, 0, 0},
      // Times of base-256 fields and pax records reach either way.
      {-1, 1969, 12, 31, 23, 59, 59},
      {-86400, 1969, 12, 31, 0, 0, 0},
      {-2208988800, 1900, 1, 1, 0, 0, 0},
      {-62167219200, 0, 1, 1, 0, 0, 0},
      {253402300799, 9999, 12, 31, 23, 59, 59},
      {-9223372036854775807 - 1, 0, 1, 1, 0, 0, 0},
      {9223372036854775807, 9999, 12, 31, 23, 59, 59},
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
  // decode_header fills in an existing record, which starts here as the template.
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  EXPECT_EQ(member.name, "src/main.c");
  EXPECT_EQ(member.mode, 0644);
  EXPECT_EQ(member.uid, 100);
  EXPECT_EQ(member.gid, 10);
  EXPECT_EQ(member.size, 1234u);
  EXPECT_EQ(member.data_size, 1234u);
  EXPECT_EQ(member.mtime, 726241510);
  EXPECT_EQ(member.type_flag, '5');
  // Shows that decode_header also converts the time: 726241510 falls on 5 January 1993.
  EXPECT_EQ(member.day, 5);
  EXPECT_FALSE(member.is_directory);
  EXPECT_FALSE(member.is_link());
}

// A trailing slash makes a directory, a backslash does not, and a non-empty link name makes a
// link. The two are independent, so "dir/" with a target is both.
TEST(DecodeHeaderTest, KindFromNameAndLinkNameOnly) {
  struct Case {
    const char* name;
    const char* link_name;
    bool directory, link;
  } cases[] = {
      {"docs/", "", true, false},     {"docs", "", false, false},
      {"docs\\", "", false, false},   {"lib/libx.so", "libx.so.1", false, true},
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

// Neither name has a terminating NUL, and the bytes right after each are filled. A reader that ran
// past 100 characters would append "0000644" to the name or "ustar" to the link name.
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

// The prefix counts only if "ustar" is followed by a NUL; it is then joined to the name with a
// slash. The magic literals are split in two because "\000" would be read as a single octal
// escape.
TEST(DecodeHeaderTest, PrefixOnlyBehindThePosixMagic) {
  struct Case {
    const char* name;
    std::string magic;  // bytes 257 to 264
    std::string prefix;
    std::string want;
  } cases[] = {
      {"posix",
       std::string("ustar\0"
                   "00",
                   8),
       "a/very/long/dir", "a/very/long/dir/file"},
      {"posix, empty prefix",
       std::string("ustar\0"
                   "00",
                   8),
       "", "file"},
      {"gnu magic", "ustar  ", "a/dir", "file"},
      {"no magic", std::string(8, '\0'), "a/dir", "file"},
      {"magic without its NUL", "ustarx00", "a/dir", "file"},
      {"full prefix",
       std::string("ustar\0"
                   "00",
                   8),
       std::string(155, 'p'), std::string(155, 'p') + "/file"},
  };
  for (const Case& c : cases) {
    Block block;
    block.put(0, "file").put(257, c.magic).put(345, c.prefix);
    MemberRecord member = header_template();
    decode_header(block.bytes, member);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member.name, c.want);
  }
}

// The version bytes after the magic stay zero here, and the prefix is still used.
TEST(DecodeHeaderTest, PrefixedDirectory) {
  Block block;
  block.put(0, "dir/").put(257, std::string("ustar\0", 6)).put(345, "deep");
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  EXPECT_EQ(member.name, "deep/dir/");
  EXPECT_TRUE(member.is_directory);
}

// Each case sets one field and expects the others to be 0. A negative size becomes 0, but a
// negative mtime is kept. An octal mtime is cut to 32 bits, so 8589934591 becomes 4294967295,
// while a base-256 one keeps its full value. The uid holds 16 bits: 70000 is 0x11170, which leaves
// 0x1170 = 4464.
TEST(DecodeHeaderTest, NumberForms) {
  // This is 8 GiB plus 1, so losing either the high or the low bits would show.
  const std::string eight_gib("\x80\0\0\0\0\0\0\x02\0\0\0\x01", 12);
  struct Case {
    const char* name;
    int offset;
    std::string field;
    std::uint64_t size;
    std::int64_t mtime;
    std::int16_t uid;
  } cases[] = {
      {"octal size of 2 GiB", 124, "20000000000 ", 2147483648u, 0, 0},
      {"octal size of 8 GiB - 1", 124, "77777777777 ", 8589934591u, 0, 0},
      {"base-256 size", 124, eight_gib, 8589934593u, 0, 0},
      {"negative base-256 size", 124, std::string(12, '\xff'), 0, 0, 0},
      {"octal mtime keeps 32 bits", 136, "77777777777 ", 0, 4294967295, 0},
      {"base-256 mtime", 136, eight_gib, 0, 8589934593, 0},
      {"negative base-256 mtime", 136, std::string(12, '\xff'), 0, -1, 0},
      {"base-256 uid keeps 16 bits", 108, std::string("\x80\0\0\0\0\x01\x11\x70", 8), 0, 0, 4464},
      {"negative base-256 uid", 108, std::string(8, '\xff'), 0, 0, -1},
  };
  for (const Case& c : cases) {
    Block block;
    block.put(0, "n").put(c.offset, c.field);
    MemberRecord member = header_template();
    decode_header(block.bytes, member);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member.size, c.size);
    EXPECT_EQ(member.data_size, c.size);
    EXPECT_EQ(member.mtime, c.mtime);
    EXPECT_EQ(member.uid, c.uid);
  }
}

TEST(DecodeHeaderTest, AllOnesBlockStaysInRange) {
  Block block;
  std::memset(block.bytes, 0xFF, sizeof block.bytes);
  MemberRecord member = header_template();
  decode_header(block.bytes, member);
  // The name stops at its field width, and as the magic does not match, no prefix is added.
  EXPECT_EQ(member.name.size(), 100u);
  // Every numeric field is a base-256 -1: no size, the last second of 1969.
  EXPECT_EQ(member.size, 0u);
  EXPECT_EQ(member.uid, -1);
  EXPECT_EQ(member.year, 1969);
  EXPECT_TRUE(member.is_link());
}

}  // namespace
}  // namespace kippa
