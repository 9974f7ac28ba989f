/*
 * Turns the data of extension headers into changes to one member's record. Pax data is first cut
 * into key and value pairs; those of a g header are filtered into a lasting list, those of an x
 * header serve a single member. merge_extensions() then writes each source over the one before, so
 * that the last to name a field wins. Sparse records are gathered and judged together at the end,
 * because their meaning depends on which others are present. Values that cannot be used become
 * sentences in a list of problems, and reading goes on.
 */
#include "extractor/archive/extended_header.h"

#include <cstring>
#include <limits>

#include "extractor/archive/decimal.h"
#include "extractor/archive/sparse.h"

namespace kippa {
namespace {

// A size, which a file offset must be able to hold: at most 2^63 - 1.
bool parse_size(std::string_view text, std::uint64_t& value) {
  // A number over the limit is already in `value` when this returns false, so callers parse into a
  // local and copy it only on success.
  return parse_decimal(text, value) &&
         value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// A pax time, "[-]seconds[.fraction]": the whole second in which it lies,
// so that -1.5 is -2.
bool parse_time(std::string_view text, std::int64_t& time) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::string_view fraction;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    fraction = text.substr(point + 1);
    text = text.substr(0, point);
  }
  std::uint64_t seconds = 0;
  if (!parse_decimal(text, seconds)) return false;
  // Keeps the negation below, and the further step down for a fraction, within the signed range.
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 1) {
    return false;
  }
  // Of the fraction it matters only whether a digit is not zero: "-0.5" gives -0 - 1 = -1, "-1.00"
  // stays -1, and "1.9" is 1, since dropping a fraction already rounds a positive time down.
  bool fraction_set = false;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    if (c != '0') fraction_set = true;
  }
  time = static_cast<std::int64_t>(seconds);
  if (negative) time = -time - (fraction_set ? 1 : 0);
  return true;
}

// The values of the GNU.sparse records of one x header.
struct SparseRecords {
  bool any = false;
  // Both stay empty when no version record came, which apply_sparse() takes as a 0.x form.
  std::string major, minor;
  std::optional<std::string> name;
  std::optional<std::string> size;            // 0.0 and 0.1
  std::optional<std::string> realsize;        // 1.0
  std::optional<std::string> map;             // 0.1
  // Chunk i is offsets[i] with lengths[i], so the order of the records must be kept.
  std::vector<std::string> offsets, lengths;  // 0.0, in order
};

// The key must begin with "GNU.sparse.", as the prefix is cut off by length alone. An unknown key
// still sets `any`, so the member goes through apply_sparse(). A repeated key replaces its earlier
// value, except offset and numbytes, which add up to the map.
void note_sparse(const PaxRecord& record, SparseRecords& sparse) {
  const std::string_view key = std::string_view(record.key).substr(std::strlen("GNU.sparse."));
  sparse.any = true;
  if (key == "major")
    sparse.major = record.value;
  else if (key == "minor")
    sparse.minor = record.value;
  else if (key == "name")
    sparse.name = record.value;
  else if (key == "size")
    sparse.size = record.value;
  else if (key == "realsize")
    sparse.realsize = record.value;
  else if (key == "map")
    sparse.map = record.value;
  else if (key == "offset")
    sparse.offsets.push_back(record.value);
  else if (key == "numbytes")
    sparse.lengths.push_back(record.value);
}

// Must name the same keys as the branches of apply_record(): a key handled there but absent here
// would work from an x header and be dropped from a g header.
bool honoured_key(std::string_view key) {
  return key == "path" || key == "linkpath" || key == "size" || key == "mtime" || key == "uid" ||
         key == "gid";
}

// Sets one honoured key; a value that cannot be read leaves the member as it
// was.
void apply_record(const PaxRecord& record, MemberRecord& member,
                  std::vector<std::string>& problems) {
  const std::string& key = record.key;
  const std::string& value = record.value;
  // An empty value takes the record back: the header's own field stands.
  if (value.empty()) return;
  const auto bad_value = [&] {
    problems.push_back("the pax record " + key + ", whose value cannot be read");
  };
  if (key == "path" || key == "linkpath") {
    // A record is delimited by its length, so a NUL can stand inside a value; a name holding one
    // would be cut short wherever it is used as a C string.
    if (value.find('\0') != std::string::npos) {
      bad_value();
      return;
    }
    (key == "path" ? member.name : member.link_name) = value;
  } else if (key == "size") {
    std::uint64_t size = 0;
    if (!parse_size(value, size)) return bad_value();
    // Only the size of the stored data is set here; merge_extensions() derives `size` from it once
    // all records are applied.
    member.data_size = size;
  } else if (key == "mtime") {
    std::int64_t time = 0;
    if (!parse_time(value, time)) return bad_value();
    member.mtime = time;
  } else if (key == "uid" || key == "gid") {
    std::uint64_t id = 0;
    if (!parse_decimal(value, id)) return bad_value();
    (key == "uid" ? member.uid : member.gid) =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(id));
  }
}

// The sparse form that the records declare, with the map of the 0.x forms
// read into `member`; kNone, with a problem noted, when they cannot be
// read.
SparseForm apply_sparse(const SparseRecords& sparse, MemberRecord& member,
                        std::vector<std::string>& problems) {
  // Runs after the ordinary records, so this name replaces one from path, and it stays even if the
  // sparse form is refused below.
  if (sparse.name && !sparse.name->empty() && sparse.name->find('\0') == std::string::npos) {
    member.name = *sparse.name;
  }
  SparseForm form = SparseForm::kPax00;
  const std::optional<std::string>* real_size = &sparse.size;
  if (sparse.major == "1" && sparse.minor == "0") {
    form = SparseForm::kPax10;
    real_size = &sparse.realsize;
  } else if (!sparse.major.empty() || !sparse.minor.empty()) {
    problems.push_back("the sparse form " + sparse.major + "." + sparse.minor +
                       ", which is unknown, and reading the data as it stands");
    return SparseForm::kNone;
  } else if (sparse.map) {
    form = SparseForm::kPax01;
  }
  std::uint64_t size = 0;
  // The outer optional is tested first, since the record for this form may be absent.
  if (!*real_size || !parse_size(**real_size, size)) {
    problems.push_back(
        "the sparse records, which give no real size, and reading the data "
        "as it stands");
    return SparseForm::kNone;
  }
  std::vector<SparseChunk> map;
  bool map_read = true;
  if (form == SparseForm::kPax01) {
    map_read = parse_sparse_map_list(*sparse.map, map);
  } else if (form == SparseForm::kPax00) {
    // Unequal counts leave a chunk without its other half. Offsets 0 and 8192 with lengths 512 and
    // 1024 give the chunks (0, 512) and (8192, 1024); no records at all give an empty map.
    map_read = sparse.offsets.size() == sparse.lengths.size();
    for (std::size_t i = 0; map_read && i < sparse.offsets.size(); ++i) {
      SparseChunk chunk;
      map_read = parse_decimal(sparse.offsets[i], chunk.offset) &&
                 parse_decimal(sparse.lengths[i], chunk.length);
      map.push_back(chunk);
    }
  }
  if (!map_read) {
    problems.push_back("the sparse map, which cannot be read, and reading the data as it stands");
    return SparseForm::kNone;
  }
  // The sparse fields are written only once everything has been read, so each earlier return
  // leaves them as they were.
  member.is_sparse = true;
  member.size = size;
  member.sparse_map = std::move(map);
  return form;
}

}  // namespace

std::vector<PaxRecord> parse_pax_records(std::string_view data,
                                         std::vector<std::string>& problems) {
  std::vector<PaxRecord> records;
  while (!data.empty()) {
    // Where a malformed record is taken to end.
    const std::size_t line_end = data.find('\n');
    const std::size_t skip = line_end == std::string_view::npos ? data.size() : line_end + 1;
    const std::size_t space = data.find(' ');
    std::uint64_t length = 0;
    // The order of the tests matters: the length must lie within the data before its last byte is
    // looked at, and be at least space + 2, or the subtraction for `text` would wrap around.
    if (space == std::string_view::npos || !parse_decimal(data.substr(0, space), length) ||
        length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
      problems.push_back("a pax record whose length is wrong");
      data.remove_prefix(skip);
      continue;
    }
    // The length counts its own digits, the space and the line feed. In "12 path=a/b\n" the space
    // is at 2, so the text is the 12 - 2 - 2 = 8 bytes from 3 on, "path=a/b".
    const std::string_view text = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back("a pax record with no \"=\"");
      continue;
    }
    if (equals == 0) {
      problems.push_back("a pax record with an empty key");
      continue;
    }
    records.push_back({std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
  }
  return records;
}

// Without a NUL, find() gives npos and substr() takes all of the data.
std::string long_name_text(std::string_view data) {
  return std::string(data.substr(0, data.find('\0')));
}

// Only the keys that apply_record() honours are kept of a g header's
// records: the others would change no member, and every member is folded
// with every global record kept, so that their number stays at a handful
// whatever the archive holds.
void Extensions::add_global(std::vector<PaxRecord> records) {
  for (PaxRecord& record : records) {
    if (!honoured_key(record.key)) continue;
    // Erasing before adding keeps at most one record for a key, also when one header names it
    // twice.
    std::erase_if(global, [&](const PaxRecord& held) { return held.key == record.key; });
    if (!record.value.empty()) global.push_back(std::move(record));
  }
}

// To be called after the problems have been reported, as they are dropped too.
void Extensions::next_member() {
  local.clear();
  long_name.reset();
  long_link_name.reset();
  problems.clear();
  pending = false;
}

// `problems` may be the list inside `extensions`, as read_member_header() passes it, so nothing
// here may loop over that list while adding to it.
SparseForm merge_extensions(const Extensions& extensions, MemberRecord& member,
                            std::vector<std::string>& problems) {
  if (extensions.long_name && !extensions.long_name->empty()) member.name = *extensions.long_name;
  if (extensions.long_link_name) member.link_name = *extensions.long_link_name;
  for (const PaxRecord& record : extensions.global) {
    if (!record.key.starts_with("GNU.sparse.")) apply_record(record, member, problems);
  }
  SparseRecords sparse;
  for (const PaxRecord& record : extensions.local) {
    if (record.key.starts_with("GNU.sparse.")) {
      note_sparse(record, sparse);
    } else {
      apply_record(record, member, problems);
    }
  }
  // Has to follow every size record and precede apply_sparse(), which puts the real size in its
  // place.
  member.size = member.data_size;
  const SparseForm form = sparse.any ? apply_sparse(sparse, member, problems) : SparseForm::kNone;
  convert_time(member);
  // Waits until here because a long name, a path or a sparse name may have replaced the name.
  member.is_directory = last_char(member.name) == '/';
  return form;
}

}  // namespace kippa
