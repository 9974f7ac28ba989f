// The files that a run has made, by where they landed, so that a member
// replacing an earlier member's file is reported, in a few bytes a file.
//
// No name is held in memory: the map file has them. Where the map can be
// read back, the table keeps for each file 32 bits: 26 bits of its
// landing's hash beyond those its place in the table stands for, and
// which group of map lines holds the line of the latest file that landed
// there. For every map line it keeps the length of the line's name (a
// byte, for names of up to 239 bytes). A file whose bits agree with an
// earlier one's is told apart by the caller, who reads that group of
// lines back, a group of at most 128 lines. Where the map cannot be read
// back (/dev/null, a pipe), each
// file keeps the whole 64-bit hash instead, in 64 bits, and equal hashes
// are the same landing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kippa {

// Values kept in blocks of 16 KiB, each made when first needed: growing
// never copies them, and every block is of one size, which the slots'
// chunks share, so that the memory that one frees is the next one's.
template <typename T>
class Chunked {
 public:
  static constexpr std::size_t kPerBlock = 16384 / sizeof(T);

  std::size_t size() const { return size_; }
  T& operator[](std::size_t index) { return blocks_[index / kPerBlock][index % kPerBlock]; }
  const T& operator[](std::size_t index) const {
    return blocks_[index / kPerBlock][index % kPerBlock];
  }
  void push_back(const T& value) {
    if (size_ == blocks_.size() * kPerBlock) blocks_.push_back(std::make_unique<T[]>(kPerBlock));
    (*this)[size_++] = value;
  }
  // Keeps the first `count` values.
  void keep_first(std::size_t count) {
    size_ = count;
    blocks_.resize((count + kPerBlock - 1) / kPerBlock);
  }
  std::size_t bytes_held() const {
    return blocks_.size() * kPerBlock * sizeof(T) + blocks_.capacity() * sizeof(blocks_[0]);
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

class CreatedFiles {
 public:
  // Slots are kept in chunks, each made when a slot in it is first used, so
  // that growing frees the old slots chunk by chunk as it moves them.
  static constexpr std::size_t kChunkSlots = 4096;  // 16 KiB of 4-byte slots

  // Whether the map file's lines can be read back; set before the first
  // line, true unless set.
  void set_lines_read_back(bool read_back) { lines_read_back_ = read_back; }

  // Records that the next map line is written at `offset` of the file,
  // and that its name takes `name_bytes` bytes there; a `plain` name, one
  // with no blank and no line feed, ends at the line's first blank, and
  // only a bit is kept for it. Every map line is recorded, a directory's
  // too; where the map cannot be read back this does nothing.
  void add_line(std::uint64_t offset, std::size_t name_bytes, bool plain);

  // The length given to lands_in() (below) for a plain name, which is kept
  // as one only up to kLongestPlainName bytes.
  static constexpr std::size_t kPlainName = ~std::size_t{0};
  static constexpr std::size_t kLongestPlainName = 239;

  // Records that a file lands at the landing whose hash is `hash`; its map
  // line is the next one. Returns whether an earlier file landed there:
  // where the map reads back, one whose bits agree and for which
  // `lands_in(offset, end, name_bytes)` holds, the caller's test of whether
  // one of the map lines from `offset` on (up to `end`, or to the end of
  // the map), whose names take `name_bytes` bytes each (a
  // std::vector<std::size_t>; kPlainName for a plain name), is the line of
  // a file that landed where this one does (the last such line is the
  // earlier file's); where it does not, one whose hash is equal.
  template <typename LandsIn>
  bool insert(std::uint64_t hash, LandsIn lands_in) {
    const Key key = key_of(hash);
    // The next line's group first: making room for it may move the slots.
    if (lines_read_back_) next_line_group();
    Probe probe = find(key);
    for (; probe.found; probe = find_next(key, probe)) {
      if (!lines_read_back_) return true;
      const std::uint32_t group = probe.payload;
      if (lands_in(group_offset(group), group_end(group), group_names(group))) {
        set_payload(probe.index, next_line_group());
        return true;
      }
    }
    add(key);
    return false;
  }

  // Whether an earlier file landed at the landing whose hash is `hash`, as
  // insert() tells it, the table unchanged.
  template <typename LandsIn>
  bool holds(std::uint64_t hash, LandsIn lands_in) {
    const Key key = key_of(hash);
    for (Probe probe = find(key); probe.found; probe = find_next(key, probe)) {
      if (!lines_read_back_) return true;
      const std::uint32_t group = probe.payload;
      if (lands_in(group_offset(group), group_end(group), group_names(group))) return true;
    }
    return false;
  }

  // The bytes that the table holds now, for the tests and the benchmarks.
  std::size_t bytes_held() const;

 private:
  // A landing's hash as the table takes it: its top 32 bits place it, and
  // its low 32 bits are the payload where no line group is kept.
  struct Key {
    std::uint32_t high;
    std::uint32_t low;
  };
  // Where a probe found the key's bits: the slot (or slots_ + i for the
  // i-th stashed key), how far it is from the key's first slot, and its
  // payload. Not `found`: no key further on has those bits.
  struct Probe {
    std::size_t index = 0;
    std::size_t distance = 0;
    std::uint32_t payload = 0;
    bool found = false;
  };
  // A group of map lines: where its first line is, and where its first
  // name length is in `names_`.
  struct Group {
    std::uint64_t offset;
    std::uint64_t first_name;
  };

  static Key key_of(std::uint64_t hash) {
    return {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(hash)};
  }
  Probe find(const Key& key);
  Probe find_next(const Key& key, const Probe& probe);
  Probe search(const Key& key, std::size_t index, std::size_t distance);
  Probe search_stash(const Key& key, std::size_t from);
  void add(const Key& key);
  std::uint32_t payload(std::uint64_t value) const;
  void set_payload(std::size_t index, std::uint32_t payload);
  // The group of the next map line; made room for, when the groups are as
  // many as a slot can name, by making each group twice as long up to
  // kMostGroupLines lines, and then by slots of 8 bytes, whose payload
  // names every group: a landing's check reads at most a group of lines,
  // whatever the number of lines.
  std::uint32_t next_line_group();
  std::uint64_t group_offset(std::uint32_t group) const { return groups_[group].offset; }
  // Where the next group begins; the largest offset for the last.
  std::uint64_t group_end(std::uint32_t group) const {
    return group + 1 < groups_.size() ? groups_[group + 1].offset : ~std::uint64_t{0};
  }
  const std::vector<std::size_t>& group_names(std::uint32_t group);

  // The slots.
  std::uint64_t slot(std::size_t index) const {
    const std::unique_ptr<unsigned char[]>& chunk = chunks_[index / kChunkSlots];
    if (!chunk) return 0;
    const unsigned char* at = chunk.get() + (index % kChunkSlots) * slot_bytes_;
    if (slot_bytes_ == 4) {
      std::uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  std::size_t after(std::size_t index) const { return index + 1 == slots_ ? 0 : index + 1; }
  void set_slot(std::size_t index, std::uint64_t value);
  std::size_t home(std::uint32_t high) const {
    return static_cast<std::size_t>((std::uint64_t{high} * slots_) >> 32);
  }
  // The key's top bits less those its first slot stands for: of the
  // product that places it, the fraction's top bits. Two keys with the same
  // first slot differ there, and the key comes back from the two.
  std::uint64_t quotient(std::uint32_t high) const {
    return ((std::uint64_t{high} * slots_) & 0xFFFFFFFFu) >> quotient_shift_;
  }
  std::uint32_t high_from(std::size_t first, std::uint64_t quotient) const {
    return static_cast<std::uint32_t>(
        ((std::uint64_t{first} << 32) + (quotient << quotient_shift_) + slots_ - 1) / slots_);
  }
  void resize(std::size_t slots);
  // Puts the key whose top bits are `high` in a slot, or in the stash.
  void place(std::uint32_t high, std::uint32_t payload);
  // The same while the table is made anew: `last`, the slot where the key
  // before went (slots_ for none known) and its first slot.
  struct Appended {
    std::size_t index;
    std::size_t first;
  };
  void append(std::uint32_t high, std::uint32_t payload, Appended& last);
  std::uint64_t encode(std::uint32_t high, std::uint32_t payload, std::size_t distance) const;
  std::uint32_t decode_high(std::size_t index, std::uint64_t value) const;

  // Keys that found no slot within the greatest distance a slot records
  // (only many landings whose hashes agree in their top bits, as a hostile
  // archive can choose them, come here): searched one by one, after the
  // slots. A probe at index slots_ + i stands on the i-th.
  struct Stashed {
    std::uint32_t high;
    std::uint32_t payload;
  };
  std::vector<Stashed> stash_;

  bool lines_read_back_ = true;
  // Robin Hood hashing over `slots_` slots of `slot_bytes_` bytes each: a
  // slot's value is 0 when it is empty, else its distance from the key's
  // first slot plus 1 (kDistanceBits), the key's top 32 bits less the
  // quotient (quotient_bits_), and the payload.
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  std::size_t slots_ = 0;
  std::size_t used_ = 0;
  int slot_bytes_ = 4;
  int quotient_bits_ = 0;
  int quotient_shift_ = 0;  // 32 less quotient_bits_
  int payload_bits_ = 0;
  bool wide_ = false;  // slots of 8 bytes where the map reads back too

  // Where the map reads back: a bit for each line, set for a plain name;
  // the length of each other line's name, one byte below 240 and more
  // after a byte of 240 and up; and the groups of `lines_per_group_` lines.
  Chunked<unsigned char> plain_;
  Chunked<unsigned char> names_;
  Chunked<Group> groups_;
  std::uint64_t lines_ = 0;
  std::uint64_t lines_per_group_ = 16;
  std::vector<std::size_t> scratch_;
};

}  // namespace kippa
