// What the listing prints for a member: its long line, its path, or a
// progress mark. No line end; the run driver begins every member's line.
#pragma once

#include <string>

#include "extractor/extractor.h"
#include "extractor/member.h"
#include "platform/output_stream.h"

namespace kippa {

// "drwxrwxrwx" with the type letter ("d", "-" or "l", a link always
// showing as one, "V" for a volume label) and the nine permission bits of
// the mode.
std::string permission_string(const MemberRecord& member);

// The member's time as in "Jan 05 13:45 1993".
std::string format_date(const MemberRecord& member);

// The long line: "%s %d/%d%8llu %s %s" (a blank before a size of more
// than 8 digits), and " -> %s" for a link,
// "--Volume Header--" for a volume label. The size is the real size of the
// member.
std::string long_line(const MemberRecord& member);

// The text that the options ask for: the long line with v, the path with
// t, a single "." otherwise.
std::string listing_text(const MemberRecord& member, const RunOptions& options);

// Writes the member's listing text to `out`.
void list_member(platform::OutputStream& out, const MemberRecord& member,
                 const RunOptions& options);

}  // namespace kippa
