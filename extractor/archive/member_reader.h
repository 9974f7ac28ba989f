// Reading a member's headers: its header block and the extension headers
// before it, folded into the one member record that the listing, the
// mapping and extraction see.
#pragma once

#include "extractor/archive/archive_reader.h"
#include "extractor/member.h"

namespace kippa {

// Reads the header blocks of the next member into the member record, each
// read with the record reset to `header_template`, so that a failure while
// a header block is read names "Archive header". Extension headers (GNU
// long names, pax headers) are read with their data and folded into the
// member that follows them; so are a GNU sparse member's extension blocks
// and the map that begins a pax 1.0 sparse member's data, which leaves the
// record's data size at the chunks' data. What cannot be read in them is
// warned of, naming the member, and ignored.
//
// False at the end of the archive: an end block (first byte 0), or the end
// of the file after an extension header, which is then warned of as
// belonging to no member.
bool read_member_header(ArchiveReader& reader, const MemberRecord& header_template);

}  // namespace kippa
