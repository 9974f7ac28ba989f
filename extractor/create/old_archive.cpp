/*
 * Reads the original archive from end to end and keeps, by member name, a header and a digest of
 * the bytes that a file made from that member would hold. Header values come from the member
 * record, are widened from the raw block, and are then overridden by pax records. The digest takes
 * the data as it streams past, so no member is held whole. Each member's data must be read through
 * its padding, or the next header would be sought in the wrong place.
 */
#include "extractor/create/old_archive.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/member_reader.h"
#include "extractor/member.h"

namespace kippa {
namespace {

// The ustar fields that the member record does not keep in full, read
// from the member's own header block.
constexpr int kModeField = 100, kIdField = 8;
constexpr int kUnameField = 265, kGnameField = 297, kOwnerField = 32;
constexpr int kDevMajorField = 329, kDevMinorField = 337;

std::string text_of(const unsigned char* block, int offset, int width) {
  const auto* start = reinterpret_cast<const char*>(block + offset);
  const void* nul = std::memchr(start, '\0', static_cast<std::size_t>(width));
  return std::string(start, nul != nullptr ? static_cast<const char*>(nul) - start : width);
}

// A negative base-256 value becomes 0, as the result is unsigned. The octal form stops one byte
// earlier than the binary one, leaving out the terminator at the field's end.
std::uint64_t number_of(const unsigned char* block, int offset, int width) {
  if (is_base256(block, offset)) {
    const std::int64_t value = base256(block, offset, offset + width - 1);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return octal_wide(block, offset, offset + width - 2);
}

constexpr std::uint64_t kRotations[2] = {31, 27};
constexpr std::uint64_t kPrimes[2] = {0x9E3779B185EBCA87ull, 0xC2B2AE3D27D4EB4Full};

// `by` must lie from 1 to 63, since a shift by 64 is undefined.
std::uint64_t rotate(std::uint64_t value, std::uint64_t by) {
  return (value << by) | (value >> (64 - by));
}

}  // namespace

void ByteDigest::mix(std::uint64_t word) {
  for (int lane = 0; lane < 2; ++lane) {
    lanes_[lane] =
        rotate(lanes_[lane] ^ (word * kPrimes[lane]), kRotations[lane]) * kPrimes[1 - lane];
  }
}

void ByteDigest::add(const void* data, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(data);
  count_ += count;
  // Bytes left over from the last call are topped up to a word first, so that words fall at the
  // same places however the stream is cut. After 3 bytes, a call with 13 uses 5 to finish the
  // pending word and mixes the other 8 as a whole one.
  while (count > 0 && pending_bytes_ != 0) {
    pending_ |= static_cast<std::uint64_t>(*in++) << (8 * pending_bytes_);
    --count;
    if (++pending_bytes_ == 8) {
      mix(pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
  }
  while (count >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    mix(word);
    in += 8;
    count -= 8;
  }
  while (count > 0) {
    pending_ |= static_cast<std::uint64_t>(*in++) << (8 * pending_bytes_++);
    --count;
  }
}

std::array<std::uint64_t, 2> ByteDigest::value() const {
  // The closing steps work on a copy, so more bytes can be added after a value is taken. At most 7
  // bytes are pending, which leaves the top byte of the word free for their number; with the total
  // count mixed in as well, one trailing zero byte differs from two.
  ByteDigest last = *this;
  last.mix(last.pending_ ^ (static_cast<std::uint64_t>(last.pending_bytes_) << 56));
  last.mix(count_);
  std::array<std::uint64_t, 2> result{};
  for (int lane = 0; lane < 2; ++lane) {
    std::uint64_t value = last.lanes_[lane];
    value ^= value >> 33;
    value *= kPrimes[lane];
    value ^= value >> 29;
    result[lane] = value;
  }
  return result;
}

void OldArchive::read(platform::FileSystem& file_system, platform::OutputStream& err,
                      const FailureExits& failures, const std::string& path) {
  ArchiveReader reader(file_system, err, failures);
  open_archive(reader, path);
  make_block_buffer(reader);
  const MemberRecord header = header_template();
  std::vector<unsigned char> data(kBufferSize);
  static const unsigned char zeros[kBlockSize] = {};
  while (!archive_at_end(reader)) {
    if (!read_member_header(reader, header)) break;
    const MemberRecord& member = reader.member;
    OldMember old;
    MemberHeader& values = old.header;
    values.name = member.name;
    values.type = member.type_flag;
    values.uid = static_cast<std::uint16_t>(member.uid);
    values.gid = static_cast<std::uint16_t>(member.gid);
    values.mode = static_cast<std::uint16_t>(member.mode) & 07777u;
    values.mtime = member.mtime;
    values.size = member.size;
    values.link_name = member.link_name;
    const unsigned char* block = reader.member_block.data();
    {
      values.mode = static_cast<std::uint32_t>(number_of(block, kModeField, kIdField) & 07777);
      // An id that a pax record gave is the record's, within 16 bits.
      const std::uint64_t uid = number_of(block, kUidFirst, kIdField);
      const std::uint64_t gid = number_of(block, kGidFirst, kIdField);
      // The record keeps 16 bits of an id: 70000 in the block is 4464 there. When the low bits
      // agree, the block's full value is taken; when they differ, the record's stays.
      if (static_cast<std::uint16_t>(uid) == values.uid) values.uid = uid;
      if (static_cast<std::uint16_t>(gid) == values.gid) values.gid = gid;
      values.uname = text_of(block, kUnameField, kOwnerField);
      values.gname = text_of(block, kGnameField, kOwnerField);
      values.dev_major = number_of(block, kDevMajorField, kIdField);
      values.dev_minor = number_of(block, kDevMinorField, kIdField);
    }
    // The records of the pax headers, global ones first, hold what the
    // header block could not.
    for (const std::vector<PaxRecord>* records :
         {&reader.extensions.global, &reader.member_records}) {
      // Later assignments win, so a member's own record overrides a global one with the same key.
      for (const PaxRecord& record : *records) {
        if (record.key == "uname") values.uname = record.value;
        if (record.key == "mtime") values.mtime_text = record.value;
        if (record.key == "gname") values.gname = record.value;
        if (record.key == "uid" || record.key == "gid") {
          // from_chars leaves its target alone when there is no number or it is out of range, so
          // the id found above then stands.
          const auto [end, error] =
              std::from_chars(record.value.data(), record.value.data() + record.value.size(),
                              record.key == "uid" ? values.uid : values.gid);
          (void)end, (void)error;
        }
      }
    }
    // The digest below covers the file with its holes filled, and the writer puts out plain bytes,
    // so the header must call it a regular file.
    if (member.is_sparse || member.type_flag == kTypeOldSparse) values.type = kTypeRegular;
    if (member.is_directory) values.type = kTypeDirectory;

    ByteDigest digest;
    if (!member.is_link()) {
      // The member's bytes as a file holds them: a sparse member's holes
      // as zeros.
      std::uint64_t position = 0;
      std::size_t chunk = 0;
      std::uint64_t chunk_left = member.is_sparse && !member.sparse_map.empty()
                                     ? member.sparse_map[0].length
                                     : member.data_size;
      // Feeds zeros up to `offset` in the expanded file, and does nothing when `position` is
      // already there.
      const auto fill_to = [&](std::uint64_t offset) {
        while (position < offset) {
          const std::uint64_t left = offset - position;
          const std::size_t piece = left < kBlockSize ? static_cast<std::size_t>(left) : kBlockSize;
          digest.add(zeros, piece);
          position += piece;
        }
      };
      if (member.is_sparse && !member.sparse_map.empty()) fill_to(member.sparse_map[0].offset);
      // Whole blocks are read, but only the data is digested: 700 bytes of data take a read of
      // 1024, and the last 324 are passed over because chunk_left is 0.
      for (std::uint64_t left = block_bytes(member.data_size); left > 0;) {
        const std::size_t want = left < data.size() ? static_cast<std::size_t>(left) : data.size();
        const long got = reader.source->read(data.data(), want);
        if (got < 0) fail_archive(reader);
        if (static_cast<std::size_t>(got) < want) fail_short_read(reader);
        left -= want;
        // Of what was read, the bytes that belong to the data, chunk by
        // chunk for a sparse member.
        std::size_t used = 0;
        while (used < want && chunk_left > 0) {
          const std::size_t take =
              chunk_left < want - used ? static_cast<std::size_t>(chunk_left) : want - used;
          digest.add(data.data() + used, take);
          used += take;
          position += take;
          chunk_left -= take;
          // `position` counts in the expanded file, `used` in the bytes read. After a chunk of 700
          // bytes at the start of a read, `used` moves on to 1024, while `position` is carried by
          // zeros to the next chunk's offset. The rounding relies on each read starting at a block
          // boundary.
          if (chunk_left == 0 && member.is_sparse && chunk + 1 < member.sparse_map.size()) {
            ++chunk;
            // GNU tar starts each chunk at a block of the data.
            used = static_cast<std::size_t>(block_bytes(used));
            if (used > want) used = want;
            fill_to(member.sparse_map[chunk].offset);
            chunk_left = member.sparse_map[chunk].length;
          }
        }
      }
      // Covers a hole at the end: a single chunk of 1000 bytes at 4096 in a file of 10000 is
      // followed by 4904 zeros.
      fill_to(member.size);
    } else {
      // No digest of a link is needed, as the file is compared with link_name instead.
      values.size = 0;
    }
    old.digest = digest.value();
    // The name is the key; the writer names the member itself.
    values.name.clear();
    values.name.shrink_to_fit();
    // Assigning, not inserting, lets a later member of the same name replace the earlier one.
    members_[member.name] = std::move(old);
  }
  if (!reader.source->finish()) fail_archive(reader);
  reader.source.reset();
  file_system.close(reader.archive_handle);
}

// The pointer is into the map, so it must not be kept across another read.
const OldMember* OldArchive::find(const std::string& name) const {
  const auto found = members_.find(name);
  return found == members_.end() ? nullptr : &found->second;
}

}  // namespace kippa
