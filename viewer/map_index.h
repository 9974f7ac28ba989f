// The entry index over a map file, and the reading of its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text_input.h"
#include "viewer/map_record.h"
#include "viewer/search_text.h"

namespace viewer {

// False when what `input` holds is no map file: its first kMapProbeSize
// bytes hold a NUL, or none of its lines reads as a record, an archive
// path and a mapped path that reads as one (mapfile::reads_as_mapped_path).
// Reads up to the first line that does; the input stands at its start
// again after.
constexpr std::size_t kMapProbeSize = 64 * 1024;
bool reads_as_map(platform::TextInput& input);

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

enum class Direction { kForward, kBackward };

// Where the reading of each file entry of a map begins, and a check of the
// text of its line, by which a line that another took the place of since
// is told apart. The map's text is never held: each entry is read again
// from the map when it is needed.
class MapIndex {
 public:
  enum class Built { kEntries, kNoFileEntry, kOutOfMemory };

  // Indexes `input`, which must outlive the index, in one pass: each line
  // that holds a record is one, and each record whose archive path does
  // not end in a separator is a file entry. Its offset is where its line
  // begins; the first record's is 0, so that reading it skips the blank
  // lines before it. Its check is a hash of its line. Unless the result is
  // kEntries, the index is left empty.
  Built build(platform::TextInput& input);

  // The number of file entries.
  std::size_t size() const { return offsets_.size(); }

  // Reads file entry `entry` into `record`. False, with `record` empty,
  // when the map no longer holds a file entry at its offset (the map shrank
  // or changed since the index was built: no line begins there, its line
  // is no file entry, or another line stands there); changed() then says
  // so. False, reading nothing and leaving `record` as it was, when there
  // is no entry `entry`.
  bool read(std::size_t entry, Record& record);

  // The file entry nearest after `from` (before it, kBackward) whose
  // archive path holds `text`, going round the end of the map, `from`
  // itself last; kNoEntry when none does. The map is read front to back,
  // at most once round: forward from the entry after `from`, backward
  // from the first entry on, up to `from` when an entry before it holds
  // the text.
  std::size_t find(std::size_t from, const SearchText& text, Direction direction);

  // True once a read has found an entry's line changed since build().
  bool changed() const { return changed_; }

  // The offset at which the reading of entry `entry` begins.
  std::uint64_t offset(std::size_t entry) const { return offsets_[entry]; }

 private:
  bool is_entry(std::size_t entry, const std::string& line, const Record& record);
  bool gone();
  bool read_at(std::size_t entry, Record& record, bool to_line_end);
  bool read_next(std::size_t entry, bool in_order, Record& record);

  platform::TextInput* input_ = nullptr;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> checks_;
  std::string line_;  // room for the line read last
  bool changed_ = false;
};

}  // namespace viewer
