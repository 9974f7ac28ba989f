/*
 * Turns the forms in which tar records sparse maps into lists of chunks, and checks such a list.
 * Entries of header and extension blocks are appended to the caller's map in the order the blocks
 * are read, while SparseMapText gathers the 1.0 form's text itself, keeping a half-read number
 * from one block to the next. Overlapping or oversized chunks pass the readers;
 * sparse_map_problem() is what finds them.
 */
#include "extractor/archive/sparse.h"

#include "extractor/archive/decimal.h"

namespace kippa {
namespace {

// A numeric field of a sparse entry, read as the header's numbers are: a
// negative base-256 number as 0.
std::uint64_t sparse_number(const unsigned char* block, int first) {
  if (is_base256(block, first)) {
    const std::int64_t value = base256(block, first, first + kSparseNumberSize - 1);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return octal_wide(block, first, first + kSparseNumberSize - 2);
}

// Adds the entries from `first` on; an entry whose two fields are empty
// ends them, as GNU tar writes them.
void add_entries(const unsigned char* block, int first, int entries,
                 std::vector<SparseChunk>& map) {
  for (int i = 0; i < entries; ++i) {
    const int at = first + i * kSparseEntrySize;
    // Only the first byte of each field is tested, so a field of written '0' digits still counts
    // as an entry.
    if (block[at] == 0 && block[at + kSparseNumberSize] == 0) break;
    map.push_back({sparse_number(block, at), sparse_number(block, at + kSparseNumberSize)});
  }
}

}  // namespace

bool old_sparse_header(const unsigned char* block, std::vector<SparseChunk>& map,
                       std::uint64_t& real_size) {
  add_entries(block, kOldSparseStart, kOldSparseEntries, map);
  real_size = sparse_number(block, kOldSparseRealSize);
  return block[kOldSparseExtended] != 0;
}

bool old_sparse_extension(const unsigned char* block, std::vector<SparseChunk>& map) {
  add_entries(block, 0, kSparseExtensionEntries, map);
  return old_sparse_extension_follows(block);
}

bool old_sparse_extension_follows(const unsigned char* block) {
  return block[kSparseExtensionExtended] != 0;
}

bool parse_sparse_map_list(std::string_view text, std::vector<SparseChunk>& map) {
  std::vector<std::uint64_t> numbers;
  std::uint64_t value = 0;
  bool has_digit = false;
  for (char c : text) {
    if (c == ',') {
      if (!has_digit) return false;
      numbers.push_back(value);
      value = 0;
      has_digit = false;
    } else if (c >= '0' && c <= '9') {
      if (!add_decimal_digit(value, c)) return false;
      has_digit = true;
    } else {
      return false;
    }
  }
  // An empty text and one that ends in a comma both stop here.
  if (!has_digit) return false;
  numbers.push_back(value);
  if (numbers.size() % 2 != 0) return false;
  // The map is touched only now, so a false return leaves it as it was. "0,512,1024,512" adds {0,
  // 512} and {1024, 512}.
  for (std::size_t i = 0; i < numbers.size(); i += 2) map.push_back({numbers[i], numbers[i + 1]});
  return true;
}

SparseMapText::State SparseMapText::add(std::string_view bytes) {
  // While the state is kMore, text_bytes_ is within the limit, so the subtraction cannot wrap.
  if (state_ == State::kMore && bytes.size() > kMaxSparseMapText - text_bytes_) {
    state_ = State::kTooLarge;
  }
  text_bytes_ += bytes.size();
  for (char c : bytes) {
    // Once the map is done, the NULs that fill its last block are passed over here.
    if (state_ != State::kMore) break;
    if (c >= '0' && c <= '9') {
      if (!add_decimal_digit(number_, c)) state_ = State::kMalformed;
      has_digit_ = true;
      continue;
    }
    if (c != '\n' || !has_digit_) {
      state_ = State::kMalformed;
      break;
    }
    if (!count_read_) {
      count_read_ = true;
      count_ = number_;
    } else if (!offset_read_) {
      offset_read_ = true;
      offset_ = number_;
    } else {
      offset_read_ = false;
      map_.push_back({offset_, number_});
    }
    number_ = 0;
    has_digit_ = false;
    // A count of 0 is done at once, with an empty map.
    if (count_read_ && !offset_read_ && map_.size() == count_) state_ = State::kDone;
  }
  return state_;
}

std::string sparse_map_problem(const std::vector<SparseChunk>& map, std::uint64_t real_size,
                               std::uint64_t data_size) {
  std::uint64_t end = 0;
  std::uint64_t blocks = block_bytes(data_size) / kBlockSize;
  for (const SparseChunk& chunk : map) {
    if (chunk.offset < end) return "its chunks are out of order";
    // Testing the length first keeps the subtraction from wrapping, and the sum in `end` too. With
    // a real size of 100, a chunk of 10 may begin at 90 but not at 91.
    if (chunk.length > real_size || chunk.offset > real_size - chunk.length) {
      return "a chunk lies past the end of the file";
    }
    const std::uint64_t chunk_blocks = block_bytes(chunk.length) / kBlockSize;
    // Each chunk takes whole blocks: two chunks of 1 byte need two, though their 2 bytes of data
    // would fit one.
    if (chunk_blocks > blocks) return "it holds more data than the archive does";
    blocks -= chunk_blocks;
    end = chunk.offset + chunk.length;
  }
  return "";
}

}  // namespace kippa
