#include "extractor/tree/created_files.h"

#include <bit>
#include <cstring>

namespace kippa {
namespace {

// A slot's distance from its key's first slot, plus 1, in its low bits.
constexpr int kDistanceBits = 6;
constexpr std::uint64_t kDistanceMask = (1u << kDistanceBits) - 1;
constexpr std::size_t kMostDistance = kDistanceMask - 1;

// The table grows by an eighth when it is seven eighths full: it stays
// between 78 % and 88 % full.
constexpr std::size_t kFirstSlots = 1024;

// The longest group of map lines that a check of a landing reads back.
constexpr std::uint64_t kMostGroupLines = 128;

// Names of 240 bytes and more take a byte of 240 + n and n more bytes.
constexpr unsigned kOneByteNames = 240;
static_assert(CreatedFiles::kLongestPlainName < kOneByteNames);

}  // namespace

void CreatedFiles::add_line(std::uint64_t offset, std::size_t name_bytes, bool plain) {
  if (!lines_read_back_) return;
  const std::uint32_t group = next_line_group();
  if (group == groups_.size()) groups_.push_back({offset, names_.size()});
  if (lines_ % 8 == 0) plain_.push_back(0);
  if (plain && name_bytes <= kLongestPlainName) {
    plain_[lines_ / 8] = static_cast<unsigned char>(plain_[lines_ / 8] | 1u << (lines_ % 8));
  } else if (name_bytes < kOneByteNames) {
    names_.push_back(static_cast<unsigned char>(name_bytes));
  } else {
    const int bytes = (std::bit_width(name_bytes) + 7) / 8;
    names_.push_back(static_cast<unsigned char>(kOneByteNames + bytes));
    for (int i = 0; i < bytes; ++i) {
      names_.push_back(static_cast<unsigned char>(name_bytes >> (8 * i)));
    }
  }
  ++lines_;
}

std::uint32_t CreatedFiles::next_line_group() {
  while (lines_ / lines_per_group_ >= (std::uint64_t{1} << payload_bits_) && slots_ > 0) {
    if (lines_per_group_ * 2 > kMostGroupLines && !wide_) {
      wide_ = true;
      resize(slots_);
      continue;
    }
    // Twice as long groups: every other group start is kept, and each slot
    // names half its group.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < groups_.size(); i += 2) groups_[kept++] = groups_[i];
    groups_.keep_first(kept);
    lines_per_group_ *= 2;
    for (std::size_t i = 0; i < slots_; ++i) {
      if (slot(i) != 0) set_payload(i, payload(slot(i)) >> 1);
    }
    for (Stashed& stashed : stash_) stashed.payload >>= 1;
  }
  return static_cast<std::uint32_t>(lines_ / lines_per_group_);
}

const std::vector<std::size_t>& CreatedFiles::group_names(std::uint32_t group) {
  scratch_.clear();
  std::uint64_t at = groups_[group].first_name;
  const std::uint64_t first_line = std::uint64_t{group} * lines_per_group_;
  for (std::uint64_t line = first_line; line < lines_ && line < first_line + lines_per_group_;
       ++line) {
    if ((plain_[line / 8] >> (line % 8) & 1) != 0) {
      scratch_.push_back(kPlainName);
      continue;
    }
    const unsigned first = names_[at++];
    std::size_t length = first;
    if (first >= kOneByteNames) {
      length = 0;
      for (unsigned i = 0; i < first - kOneByteNames; ++i) {
        length |= std::size_t{names_[at++]} << (8 * i);
      }
    }
    scratch_.push_back(length);
  }
  return scratch_;
}

void CreatedFiles::set_slot(std::size_t index, std::uint64_t value) {
  std::unique_ptr<unsigned char[]>& chunk = chunks_[index / kChunkSlots];
  if (!chunk) chunk = std::make_unique<unsigned char[]>(kChunkSlots * slot_bytes_);
  unsigned char* at = chunk.get() + (index % kChunkSlots) * slot_bytes_;
  if (slot_bytes_ == 4) {
    const auto narrow = static_cast<std::uint32_t>(value);
    std::memcpy(at, &narrow, sizeof narrow);
  } else {
    std::memcpy(at, &value, sizeof value);
  }
}

std::uint64_t CreatedFiles::encode(std::uint32_t high, std::uint32_t payload,
                                   std::size_t distance) const {
  return std::uint64_t{payload} << (kDistanceBits + quotient_bits_) |
         quotient(high) << kDistanceBits | (distance + 1);
}

std::uint32_t CreatedFiles::decode_high(std::size_t index, std::uint64_t value) const {
  const std::size_t distance = (value & kDistanceMask) - 1;
  const std::size_t first = index >= distance ? index - distance : index + slots_ - distance;
  return high_from(first, (value >> kDistanceBits) & ((std::uint64_t{1} << quotient_bits_) - 1));
}

std::uint32_t CreatedFiles::payload(std::uint64_t value) const {
  return static_cast<std::uint32_t>(value >> (kDistanceBits + quotient_bits_));
}

void CreatedFiles::set_payload(std::size_t index, std::uint32_t payload) {
  if (index >= slots_) {
    stash_[index - slots_].payload = payload;
    return;
  }
  const std::uint64_t low_bits = (std::uint64_t{1} << (kDistanceBits + quotient_bits_)) - 1;
  set_slot(index,
           (slot(index) & low_bits) | std::uint64_t{payload} << (kDistanceBits + quotient_bits_));
}

CreatedFiles::Probe CreatedFiles::find(const Key& key) {
  if (slots_ == 0) return search_stash(key, 0);
  return search(key, home(key.high), 0);
}

CreatedFiles::Probe CreatedFiles::find_next(const Key& key, const Probe& probe) {
  if (probe.index >= slots_) return search_stash(key, probe.index - slots_ + 1);
  return search(key, after(probe.index), probe.distance + 1);
}

// The keys with the same first slot lie together, ordered by that slot.
CreatedFiles::Probe CreatedFiles::search(const Key& key, std::size_t index, std::size_t distance) {
  const std::uint64_t wanted = quotient(key.high);
  const std::uint64_t quotient_mask = (std::uint64_t{1} << quotient_bits_) - 1;
  const bool whole_hash = !lines_read_back_;
  for (;; index = after(index), ++distance) {
    const std::uint64_t value = slot(index);
    if (value == 0 || (value & kDistanceMask) - 1 < distance) break;
    if ((value & kDistanceMask) - 1 == distance &&
        ((value >> kDistanceBits) & quotient_mask) == wanted &&
        (!whole_hash || payload(value) == key.low)) {
      return {index, distance, payload(value), true};
    }
  }
  return search_stash(key, 0);
}

CreatedFiles::Probe CreatedFiles::search_stash(const Key& key, std::size_t from) {
  for (std::size_t i = from; i < stash_.size(); ++i) {
    const Stashed& stashed = stash_[i];
    if (stashed.high == key.high && (lines_read_back_ || stashed.payload == key.low)) {
      return {slots_ + i, 0, stashed.payload, true};
    }
  }
  return {};
}

void CreatedFiles::add(const Key& key) {
  if ((used_ + 1) * 8 > slots_ * 7) resize(slots_ == 0 ? kFirstSlots : slots_ + slots_ / 8);
  place(key.high, lines_read_back_ ? next_line_group() : key.low);
}

// The keys come nearly in the order of their first slots (those that
// shared one in the smaller table may come in either order): each that
// comes in order goes to its first slot or to the one after the key before,
// where that is free; any other is placed as usual.
void CreatedFiles::append(std::uint32_t high, std::uint32_t payload, Appended& last) {
  const std::size_t first = home(high);
  const auto ahead = [this](std::size_t from, std::size_t to) {
    return to >= from ? to - from : to + slots_ - from;
  };
  std::size_t index = first;
  if (last.index != slots_ && ahead(last.first, first) <= ahead(last.first, after(last.index))) {
    index = after(last.index);
  } else if (last.index != slots_ && ahead(last.first, first) <= kMostDistance) {
    index = first;
  } else if (last.index != slots_) {
    index = slots_;
  }
  const std::size_t distance = index == slots_ ? 0 : ahead(first, index);
  if (index == slots_ || slot(index) != 0 || distance > kMostDistance) {
    place(high, payload);
    last.index = slots_;
    return;
  }
  set_slot(index, encode(high, payload, distance));
  ++used_;
  last = {index, first};
}

// A key that moves on keeps its value but for the distance: its quotient
// and payload depend on its first slot only.
void CreatedFiles::place(std::uint32_t high, std::uint32_t payload) {
  std::size_t index = home(high);
  std::uint64_t carried = encode(high, payload, 0) & ~kDistanceMask;
  for (std::size_t distance = 0;; index = after(index), ++distance) {
    if (distance > kMostDistance) {
      const std::uint64_t value = carried | (kMostDistance + 1);
      stash_.push_back(
          {decode_high(index == 0 ? slots_ - 1 : index - 1, value), this->payload(value)});
      return;
    }
    const std::uint64_t value = slot(index);
    if (value == 0) {
      set_slot(index, carried | (distance + 1));
      ++used_;
      return;
    }
    const std::size_t its_distance = (value & kDistanceMask) - 1;
    if (its_distance < distance) {
      // The key that is nearer its first slot gives way.
      set_slot(index, carried | (distance + 1));
      carried = value & ~kDistanceMask;
      distance = its_distance;
    }
  }
}

void CreatedFiles::resize(std::size_t slots) {
  CreatedFiles old;
  old.chunks_.swap(chunks_);
  old.slots_ = slots_;
  old.slot_bytes_ = slot_bytes_;
  old.quotient_bits_ = quotient_bits_;
  old.quotient_shift_ = quotient_shift_;
  old.payload_bits_ = payload_bits_;

  slots_ = slots;
  slot_bytes_ = lines_read_back_ && !wide_ ? 4 : 8;
  quotient_shift_ = std::bit_width(slots_) - 1;
  quotient_bits_ = 32 - quotient_shift_;
  payload_bits_ = slot_bytes_ == 4 ? 32 - kDistanceBits - quotient_bits_ : 32;
  chunks_.clear();
  chunks_.resize((slots_ + kChunkSlots - 1) / kChunkSlots);
  used_ = 0;
  if (old.slots_ == 0) return;

  // From the start of a run of slots, so that each key is placed after
  // those that come before it; each old chunk is freed once it is passed.
  std::size_t start = 0;
  Appended last{slots_, 0};  // none yet
  while (old.slot(start) != 0 && (old.slot(start) & kDistanceMask) != 1) ++start;
  for (std::size_t step = 0; step < old.slots_; ++step) {
    const std::size_t index = (start + step) % old.slots_;
    const std::uint64_t value = old.slot(index);
    if (value != 0) append(old.decode_high(index, value), old.payload(value), last);
    const bool chunk_ends = index % kChunkSlots == kChunkSlots - 1 || index == old.slots_ - 1;
    if (chunk_ends && index / kChunkSlots != start / kChunkSlots) {
      old.chunks_[index / kChunkSlots].reset();
    }
  }
}

std::size_t CreatedFiles::bytes_held() const {
  std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) +
                      stash_.capacity() * sizeof(Stashed) + names_.bytes_held() +
                      plain_.bytes_held() + groups_.bytes_held();
  for (const std::unique_ptr<unsigned char[]>& chunk : chunks_) {
    if (chunk) bytes += kChunkSlots * slot_bytes_;
  }
  return bytes;
}

}  // namespace kippa
