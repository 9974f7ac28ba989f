#include "extractor/archive/member_reader.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/archive/block_reader.h"
#include "extractor/archive/extended_header.h"
#include "extractor/archive/sparse.h"
#include "extractor/naming/printable.h"
#include "platform/output_stream.h"

namespace kippa {
namespace {

bool is_extension_header(char type_flag) {
  return type_flag == kTypeLongName || type_flag == kTypeLongLinkName ||
         type_flag == kTypePaxLocal || type_flag == kTypeSolarisPax || type_flag == kTypePaxGlobal;
}

void warn_ignoring(ArchiveReader& reader, const std::string& name,
                   const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    reader.err.write(platform::format("kippa: %s: ignoring %s\n", printable(name).c_str(),
                                      printable(problem).c_str()));
  }
}

// The data of the extension header in the member record, read whole into
// `data`. Data too large to be names or records is read and dropped:
// false, with a warning.
bool read_extension_data(ArchiveReader& reader, std::string& data) {
  std::uint64_t left = reader.member.data_size;
  data.clear();
  if (left > kMaxExtensionData) {
    drop_data(reader, left);
    warn_ignoring(reader, reader.member.name,
                  {platform::format("its %llu bytes of extension data, too many to be names "
                                    "or records",
                                    static_cast<unsigned long long>(left))});
    return false;
  }
  const char* buffer = reinterpret_cast<const char*>(reader.block_buffer.get());
  while (left > 0) {
    const std::uint64_t taken = left < kBufferSize ? left : kBufferSize;
    const std::uint64_t blocks = block_bytes(taken);
    std::uint64_t offset = 0;
    read_blocks(reader, nullptr, offset, blocks, kBlockSize, 0);
    data.append(buffer, static_cast<std::size_t>(taken));
    left -= taken;
  }
  return true;
}

// Takes in one extension header, the one in the member record.
void take_extension(ArchiveReader& reader) {
  Extensions& extensions = reader.extensions;
  std::string data;
  const char type_flag = reader.member.type_flag;
  if (type_flag != kTypePaxGlobal) extensions.pending = true;
  if (!read_extension_data(reader, data)) return;
  switch (type_flag) {
    case kTypeLongName: extensions.long_name = long_name_text(data); break;
    case kTypeLongLinkName: extensions.long_link_name = long_name_text(data); break;
    case kTypePaxLocal:
    case kTypeSolarisPax: extensions.local = parse_pax_records(data, extensions.problems); break;
    default: {
      // A global header is warned of at once: it may belong to no member.
      std::vector<std::string> problems;
      extensions.add_global(parse_pax_records(data, problems));
      warn_ignoring(reader, reader.member.name, problems);
    }
  }
}

bool end_of_archive(ArchiveReader& reader) {
  if (reader.extensions.pending) {
    reader.err.write(
        "kippa: ignoring an extension header at the end of the archive: it belongs to no "
        "member\n");
  }
  reader.extensions.next_member();
  return false;
}

std::string too_large_map_problem() {
  return platform::format(
      "the sparse map, whose text runs past %llu bytes, and reading the data as it stands",
      static_cast<unsigned long long>(kMaxSparseMapText));
}

// Reads the map that begins the data of a pax 1.0 sparse member, block by
// block, never past the data. The data size is left at the chunks' data.
void read_sparse_map_blocks(ArchiveReader& reader, std::vector<std::string>& problems) {
  MemberRecord& member = reader.member;
  SparseMapText text;
  SparseMapText::State state = SparseMapText::State::kMore;
  std::uint64_t read = 0;
  const char* block = reinterpret_cast<const char*>(reader.block_buffer.get());
  while (state == SparseMapText::State::kMore && read < member.data_size) {
    read_header_block(reader);
    read += kBlockSize;
    state = text.add(std::string_view(block, kBlockSize));
  }
  member.data_size = read < member.data_size ? member.data_size - read : 0;
  if (state == SparseMapText::State::kDone) {
    member.sparse_map = text.map();
    return;
  }
  problems.push_back(
      state == SparseMapText::State::kTooLarge
          ? too_large_map_problem()
          : "the sparse map, which cannot be read, and reading the data as it stands");
  member.is_sparse = false;
  member.size = member.data_size;
}

// The member's own header is read: a directory by its type flag has no
// data region, whatever its size field says (which its listing still
// shows), so that the header after it is not taken for its data.
bool own_header_read(MemberRecord& member) {
  if (member.type_flag == kTypeDirectory) {
    member.data_size = 0;
    member.is_sparse = false;
    member.sparse_map.clear();
  }
  return true;
}

}  // namespace

// The rules of the reading, header by header:
//  - a block whose first byte is 0 ends the archive, even after extension
//    headers, which are then dropped;
//  - a header of type L, K, x (or X) or g is an extension header: its data is read
//    (at most kMaxExtensionData bytes of it kept) and the next header is
//    read, unless the file ends there;
//  - any other header is the member's own; a type S header's extension
//    blocks follow it as long as each says that another follows; a type 5
//    header (a directory) has no data, whatever its size.
bool read_member_header(ArchiveReader& reader, const MemberRecord& header_template) {
  Extensions& extensions = reader.extensions;
  reader.member_records.clear();
  for (;;) {
    reader.member = header_template;
    read_header_block(reader);
    if (reader.block_buffer[0] == 0) return end_of_archive(reader);
    decode_header(reader.block_buffer.get(), reader.member);
    if (!is_extension_header(reader.member.type_flag)) {
      std::memcpy(reader.member_block.data(), reader.block_buffer.get(), kBlockSize);
      break;
    }
    take_extension(reader);
    if (archive_at_end(reader)) {
      reader.member = header_template;
      return end_of_archive(reader);
    }
  }

  MemberRecord& member = reader.member;
  std::vector<SparseChunk> old_map;
  std::uint64_t old_real_size = 0;
  // Extension blocks past the most map text are read and passed over.
  bool old_map_too_large = false;
  if (member.type_flag == kTypeOldSparse) {
    bool extended = old_sparse_header(reader.block_buffer.get(), old_map, old_real_size);
    std::uint64_t text = 0;
    while (extended) {
      read_header_block(reader);
      text += kBlockSize;
      if (!old_map_too_large && text > kMaxSparseMapText) {
        old_map_too_large = true;
        old_map = {};
      }
      if (old_map_too_large) {
        extended = old_sparse_extension_follows(reader.block_buffer.get());
      } else {
        extended = old_sparse_extension(reader.block_buffer.get(), old_map);
      }
    }
  }
  // A member with no extension headers, in an archive with no global ones,
  // is what its own header says.
  if (!extensions.pending && extensions.global.empty() && member.type_flag != kTypeOldSparse) {
    return own_header_read(member);
  }
  std::vector<std::string>& problems = extensions.problems;
  const SparseForm form = merge_extensions(extensions, member, problems);
  if (member.type_flag == kTypeOldSparse && form == SparseForm::kNone) {
    if (old_map_too_large) {
      problems.push_back(too_large_map_problem());
    } else {
      member.is_sparse = true;
      member.size = old_real_size;
      member.sparse_map = std::move(old_map);
    }
  }
  if (form == SparseForm::kPax10) read_sparse_map_blocks(reader, problems);
  if (member.is_sparse) {
    const std::string problem =
        sparse_map_problem(member.sparse_map, member.size, member.data_size);
    if (!problem.empty()) {
      problems.push_back("the sparse map, as " + problem + ", and reading the data as it stands");
      member.is_sparse = false;
      member.sparse_map.clear();
      member.size = member.data_size;
    }
  }
  warn_ignoring(reader, member.name, problems);
  reader.member_records = std::move(extensions.local);
  extensions.next_member();
  return own_header_read(member);
}

}  // namespace kippa
