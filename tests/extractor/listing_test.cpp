/*
 * Checks the text a listing shows for one archive member. Each test builds its members with one
 * helper, which fills a record from a name, mode and time, then adjusts single fields before
 * formatting. The expected strings pin exact column spacing, so a change in padding fails as
 * surely as a wrong value.
 */
#include "extractor/listing.h"

#include <gtest/gtest.h>

namespace kippa {
namespace {

MemberRecord member_at(const std::string& name, int mode, std::int64_t mtime) {
  MemberRecord member;
  member.name = name;
  member.mode = static_cast<std::int16_t>(mode);
  member.mtime = mtime;
  member.is_directory = !name.empty() && name.back() == '/';
  // Must follow the mtime assignment, since the record is its only input.
  convert_time(member);
  return member;
}

TEST(ListingTest, LongLines) {
  MemberRecord file = member_at("src/main.c", 0644, 726241510);
  file.uid = 100;
  file.gid = 10;
  file.size = 1234;
  MemberRecord docs = member_at("docs/", 0755, 951782400);
  MemberRecord link = member_at("lib/libx.so", 0777, 951868800);
  link.link_name = "libx.so.1";
  MemberRecord big = member_at("big", 0644, 94694400);
  // Eight digits fill the eight-column size field, so the size touches the group id:
  // "0/012345678".
  big.size = 12345678;
  MemberRecord nobody = member_at("n", 0, 0);
  nobody.uid = -2;
  nobody.gid = -2;
  MemberRecord setuid = member_at("s", 04755, 0);
  MemberRecord huge = member_at("huge", 0644, 0);
  // This is 2^33 + 1, so a size cut to 32 bits would print as 1.
  huge.size = 8589934593u;
  MemberRecord two_gib = member_at("2g", 0644, -1);
  two_gib.size = 2147483648u;
  two_gib.uid = 1000;
  // The link name outranks the trailing slash: the type letter is "l", not "d".
  MemberRecord linked_dir = member_at("d/", 0755, 0);
  linked_dir.link_name = "t";
  struct Case {
    const MemberRecord& member;
    std::string want;
  } cases[] = {
      {file, "-rw-r--r-- 100/10    1234 Jan 05 13:45 1993 src/main.c"},
      {docs, "drwxr-xr-x 0/0       0 Feb 29 00:00 2000 docs/"},
      {link, "lrwxrwxrwx 0/0       0 Mar 01 00:00 2000 lib/libx.so -> libx.so.1"},
      {big, "-rw-r--r-- 0/012345678 Jan 01 00:00 1973 big"},
      {nobody, "---------- -2/-2       0 Jan 01 00:00 1970 n"},
      {setuid, "-rwxr-xr-x 0/0       0 Jan 01 00:00 1970 s"},
      {huge, "-rw-r--r-- 0/0 8589934593 Jan 01 00:00 1970 huge"},
      {two_gib, "-rw-r--r-- 1000/0 2147483648 Dec 31 23:59 1969 2g"},
      {linked_dir, "lrwxr-xr-x 0/0       0 Jan 01 00:00 1970 d/ -> t"},
  };
  for (const Case& c : cases) EXPECT_EQ(long_line(c.member), c.want);
}

TEST(ListingTest, TextChosenByOptions) {
  MemberRecord file = member_at("src/main.c", 0644, 0);
  RunOptions names;
  names.list_names = true;
  RunOptions extract_only;
  extract_only.extract_files = true;
  // Copies names, so list_names stays set beside verbose_listing.
  RunOptions verbose = names;
  verbose.verbose_listing = true;
  EXPECT_EQ(listing_text(file, names), "src/main.c");
  EXPECT_EQ(listing_text(file, extract_only), ".");
  EXPECT_EQ(listing_text(file, verbose), long_line(file));
}

}  // namespace
}  // namespace kippa
