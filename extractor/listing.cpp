#include "extractor/listing.h"

#include "extractor/naming/printable.h"

namespace kippa {
namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string permission_string(const MemberRecord& member) {
  std::string text = "drwxrwxrwx";
  if (!member.is_directory) text[0] = '-';
  if (member.is_link()) text[0] = 'l';
  if (member.type_flag == kTypeVolumeLabel) text[0] = 'V';
  for (int position = 1; position <= 9; ++position) {
    const int bit = 1 << (9 - position);
    if ((member.mode & bit) == 0) text[position] = '-';
  }
  return text;
}

std::string format_date(const MemberRecord& member) {
  const int month = member.month >= 1 && member.month <= 12 ? member.month : 1;
  return platform::format("%s %02ld %02ld:%02ld %ld", kMonthNames[month - 1],
                          static_cast<long>(member.day), static_cast<long>(member.hour),
                          static_cast<long>(member.minute), static_cast<long>(member.year));
}

// A size of more than 8 digits would run into the gid before it
// ("0/0104857600"): it is put after a blank; every size that fits keeps
// its eight right-aligned columns.
std::string long_line(const MemberRecord& member) {
  const std::string permissions = permission_string(member);
  constexpr unsigned long long kMostInEightColumns = 99999999;
  const char* const gap = member.size > kMostInEightColumns ? " " : "";
  std::string line = platform::format("%s %d/%d%s%8llu %s %s", permissions.c_str(), member.uid,
                                      member.gid, gap, static_cast<unsigned long long>(member.size),
                                      format_date(member).c_str(), member.name.c_str());
  if (permissions[0] == 'l') line += platform::format(" -> %s", member.link_name.c_str());
  if (permissions[0] == 'V') line += "--Volume Header--";
  return line;
}

std::string listing_text(const MemberRecord& member, const RunOptions& options) {
  if (options.verbose_listing) return long_line(member);
  if (options.list_names) return member.name;
  return ".";
}

// Control characters of names reach a terminal escaped; a pipe or a file
// gets the listing byte for byte.
void list_member(platform::OutputStream& out, const MemberRecord& member,
                 const RunOptions& options) {
  const std::string text = listing_text(member, options);
  out.write(out.is_terminal() ? printable(text) : text);
}

}  // namespace kippa
