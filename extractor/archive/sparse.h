// The maps of sparse members: where each chunk of a member's data lies in
// the restored file. Everything between the chunks reads as zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/member.h"

namespace kippa {

// GNU's old sparse fields: in a header of type S, four entries of an
// offset and a length (12 bytes each), the flag that an extension block
// follows, and the real size; in each extension block, 21 entries and the
// flag again.
constexpr int kSparseEntrySize = 24;
constexpr int kSparseNumberSize = 12;
constexpr int kOldSparseStart = 386;
constexpr int kOldSparseEntries = 4;
constexpr int kOldSparseExtended = 482;
constexpr int kOldSparseRealSize = 483;
constexpr int kSparseExtensionEntries = 21;
constexpr int kSparseExtensionExtended = 504;

// Adds the chunks of a type S header to `map` and reads its real size.
// True when an extension block follows the header.
bool old_sparse_header(const unsigned char* block, std::vector<SparseChunk>& map,
                       std::uint64_t& real_size);

// Adds the chunks of an extension block to `map`. True when another
// extension block follows.
bool old_sparse_extension(const unsigned char* block, std::vector<SparseChunk>& map);

// Whether another extension block follows this one.
bool old_sparse_extension_follows(const unsigned char* block);

// The most text of a sparse map that is read, in the old form's extension
// blocks or the 1.0 form's lines, as for other extension data: a map that
// runs on past it is ignored, with a warning.
constexpr std::uint64_t kMaxSparseMapText = 1 << 20;

// Reads the 0.1 form's map, "offset,length,offset,length...", into `map`.
// False when it is no such list.
bool parse_sparse_map_list(std::string_view text, std::vector<SparseChunk>& map);

// Reads the 1.0 form's map from the blocks that begin the member's data:
// decimal numbers each ended by a line feed, the count of chunks first, then
// the offset and length of each; NULs fill the last block of the map. A map
// whose text runs past kMaxSparseMapText is kTooLarge.
class SparseMapText {
 public:
  enum class State { kMore, kDone, kMalformed, kTooLarge };

  // Takes the next bytes of the data, a block at a time.
  State add(std::string_view bytes);

  const std::vector<SparseChunk>& map() const { return map_; }

 private:
  State state_ = State::kMore;
  std::uint64_t text_bytes_ = 0;
  bool count_read_ = false;
  std::uint64_t count_ = 0;
  std::uint64_t number_ = 0;
  bool has_digit_ = false;
  bool offset_read_ = false;
  std::uint64_t offset_ = 0;
  std::vector<SparseChunk> map_;
};

// What is wrong with a map for a file of `real_size` bytes whose chunks the
// archive holds in `data_size` bytes, each chunk beginning at a block of
// the data: chunks out of order or overlapping, past the real size, or
// more blocks of them than the data has. Empty when the map is sound.
std::string sparse_map_problem(const std::vector<SparseChunk>& map, std::uint64_t real_size,
                               std::uint64_t data_size);

}  // namespace kippa
