// Fuzz target: one header block through decoding, the listing and the plan
// of its extraction. The input is the block (cut or filled with NULs to
// 512 bytes); its last byte also picks the directory-name length.
//
// Checked for every block: the calendar fields stay in their ranges, the
// long line has the shape of "%s %d/%d%8ld %s %s", and the plan of the
// member's extraction never leaves the start directory: no drive, no root,
// no "..", components without separators, a mapped path of at most 255
// characters, and the map line's mapped path is the plan's walk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extractor/listing.h"
#include "extractor/member.h"
#include "extractor/naming/dos_time.h"
#include "extractor/naming/member_plan.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_header: %s\n", what);
    std::abort();
  }
}

bool has_separator(const std::string& text) {
  return text.find_first_of("\\/") != std::string::npos;
}

void check_calendar(const kippa::MemberRecord& member) {
  check(member.second >= 0 && member.second <= 59, "second out of range");
  check(member.minute >= 0 && member.minute <= 59, "minute out of range");
  check(member.hour >= 0 && member.hour <= 23, "hour out of range");
  check(member.day >= 1 && member.day <= 31, "day out of range");
  check(member.month >= 1 && member.month <= 12, "month out of range");
  // Octal times reach 1970 to 2106, base-256 ones the whole calendar.
  check(member.year >= 0 && member.year <= 9999, "year out of range");
  const std::uint16_t date = kippa::dos_date_word(member);
  const std::uint16_t time = kippa::dos_time_word(member);
  check((date & 0x1F) >= 1 && ((date >> 5) & 0x0F) >= 1 && ((date >> 5) & 0x0F) <= 12,
        "DOS date word out of range");
  check((time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29,
        "DOS time word out of range");
}

void check_listing(const kippa::MemberRecord& member) {
  const std::string line = kippa::long_line(member);
  const std::string permissions = kippa::permission_string(member);
  check(permissions.size() == 10, "permission string is not ten characters");
  check(line.compare(0, 11, permissions + " ") == 0, "long line does not start with permissions");
  const std::string tail = " " + kippa::format_date(member) + " " + member.name;
  std::string want_end = tail;
  if (member.is_link()) want_end += " -> " + member.link_name;
  check(line.size() >= want_end.size() &&
            line.compare(line.size() - want_end.size(), want_end.size(), want_end) == 0,
        "long line does not end with date, name and link");
  check(kippa::format_date(member).size() == 13 + std::to_string(member.year).size(),
        "date text is not 13 characters and the year");
}

void check_plan(const kippa::MemberRecord& member, int limit) {
  const kippa::MemberPlan plan = kippa::plan_member(member, limit);
  if (plan.skip != kippa::Skip::kNone) return;
  std::string walk;
  for (const std::string& directory : plan.directories) {
    check(!directory.empty(), "empty directory component");
    check(!has_separator(directory), "separator inside a directory component");
    check(directory != "..", "\"..\" walked");
    check(directory.size() <= 13, "directory component longer than 13");
    walk += directory + "\\";
  }
  check(plan.mapped_path.size() <= kippa::kMaxMappedPath, "mapped path longer than 255");
  check(plan.mapped_path.find(':') == std::string::npos, "colon in the mapped path");
  check(plan.mapped_path.empty() || !has_separator(plan.mapped_path.substr(0, 1)),
        "rooted mapped path");
  if (member.is_directory) {
    check(plan.file.empty(), "a directory member gets a file");
    check(plan.mapped_path == (walk.empty() ? ".\\" : walk),
          "directory mapped path is not its walk");
  } else {
    check(!plan.file.empty(), "a file member gets no file");
    // A file member named "." names the directory it stands in: its file
    // cannot be created, which ends the run with status 40.
    check(!has_separator(plan.file) && plan.file != "..", "file name is no plain component");
    check(plan.file.size() <= 13, "file name longer than 13");
    check(plan.mapped_path == walk + plan.file, "file mapped path is not walk and name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char block[kippa::kBlockSize] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  if (block[0] == 0) return 0;  // an end block: never decoded

  kippa::MemberRecord member = kippa::header_template();
  kippa::decode_header(block, member);
  // A name joined to the ustar prefix: 155 bytes, a slash and 100.
  check(!member.name.empty() && member.name.size() <= 256, "name length");
  check(member.link_name.size() <= 100, "link name length");
  check(member.name.find('\0') == std::string::npos, "NUL inside the name");
  check(member.is_directory == (member.name.back() == '/'), "directory flag");
  check_calendar(member);
  check_listing(member);
  check_plan(member, 1 + block[kippa::kBlockSize - 1] % 8);
  return 0;
}
