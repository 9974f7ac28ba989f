// Extension headers: the GNU long names (type flags L and K) and the pax
// records (x for the next member, g for all later ones), folded into the
// record of the member that they belong to.
//
// A g header's records hold for every later member unless the member's own
// x header names the same key; a later g header replaces the values of the
// keys that it names, and an empty value removes one. Of the records, path,
// linkpath, size, mtime, uid and gid are honoured from both kinds of
// header, and the GNU.sparse records only from an x header. A long name or
// link name gives way to a pax path or linkpath, as GNU tar reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/member.h"

namespace kippa {

// Extension data larger than this is read and dropped with a warning
// instead of held: no writer makes records or names of that length.
constexpr std::uint64_t kMaxExtensionData = 1 << 20;

// A record "LEN key=value\n" of a pax header.
struct PaxRecord {
  std::string key;
  std::string value;
  bool operator==(const PaxRecord&) const = default;
};

// The records of a pax header's data, in order. A malformed record (a length
// that is no number or does not end on a line feed, no "=" or an empty key)
// is left out and a sentence on it is added to `problems`; reading goes on
// behind the record's line feed, so every call ends.
std::vector<PaxRecord> parse_pax_records(std::string_view data, std::vector<std::string>& problems);

// The text of a long name or long link name member: its data up to the
// first NUL.
std::string long_name_text(std::string_view data);

// How a sparse member keeps its map of data chunks.
enum class SparseForm {
  kNone,
  kOldGnu,  // type S: in the header and extension blocks after it
  kPax00,   // GNU.sparse.offset and GNU.sparse.numbytes records
  kPax01,   // a GNU.sparse.map record
  kPax10,   // at the start of the member's data
};

// The extension headers seen since the last member, and the global records
// that stay for the rest of the run.
struct Extensions {
  std::vector<PaxRecord> global;
  std::vector<PaxRecord> local;
  std::optional<std::string> long_name;
  std::optional<std::string> long_link_name;
  // What was wrong in the headers, to be reported naming the member.
  std::vector<std::string> problems;
  // Set while some extension header waits for its member.
  bool pending = false;

  // Takes in the records of a g header.
  void add_global(std::vector<PaxRecord> records);

  // Forgets what belonged to the member just folded; keeps the global
  // records.
  void next_member();
};

// Applies the extensions to `member`, which holds what its own header says:
// first the long names, then the global records, then the member's own.
// Sets the name, link name, data size, time, ids and, for a pax sparse
// member, the real size and the map (the 1.0 form's map is read later from
// the data); recomputes the calendar fields and the directory flag.
// Records whose values cannot be read are ignored, each with a sentence in
// `problems`. Returns the member's sparse form, kNone for a pax member that
// is not sparse; the type S is for the caller to see.
SparseForm merge_extensions(const Extensions& extensions, MemberRecord& member,
                            std::vector<std::string>& problems);

}  // namespace kippa
