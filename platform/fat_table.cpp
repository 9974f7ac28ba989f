// The FAT in memory: its entries of each width, allocation, and the
// writing of its changed sectors into every copy.
#include <algorithm>

#include "platform/fat_volume.h"

namespace platform::fat {

// The lowest value that ends a chain; is_end() takes everything from it upwards as an end.
std::uint32_t Volume::end_mark() const {
  switch (geometry_.type) {
    case FatType::kFat12: return 0xFF8;
    case FatType::kFat16: return 0xFFF8;
    case FatType::kFat32: return 0x0FFFFFF8;
  }
  return 0;
}

bool Volume::is_end(std::uint32_t value) const { return value >= end_mark(); }

std::uint32_t Volume::get_entry(Cluster c) const {
  switch (geometry_.type) {
    case FatType::kFat12: {
      // FAT12 packs two entries into three bytes: entries 4 and 5 begin at bytes 6 and 7, the even
      // one in the low 12 bits of its pair, the odd one in the high 12.
      const std::size_t at = c + c / 2;
      const std::uint32_t pair = get16(&fat_[at]);
      return (c & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::kFat16: return get16(&fat_[static_cast<std::size_t>(c) * 2]);
    case FatType::kFat32: return get32(&fat_[static_cast<std::size_t>(c) * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

void Volume::set_entry(Cluster c, std::uint32_t value) {
  const std::uint32_t old = get_entry(c);
  // `has_previous_` marks the clusters that an entry links to. The old link is cleared before the
  // new one is set, or rewriting an entry with the same value would lose the mark.
  if (is_link(old)) has_previous_[old] = false;
  if (is_link(value)) has_previous_[value] = true;
  std::size_t at = 0;
  std::size_t width = 0;
  switch (geometry_.type) {
    case FatType::kFat12:
      at = c + c / 2;
      width = 2;
      if ((c & 1) != 0) {
        // The low half of the first byte belongs to the entry before: storing 0xABC for cluster 5
        // puts 0xC in the high half of byte 7 and 0xAB in byte 8.
        fat_[at] = static_cast<std::uint8_t>((fat_[at] & 0x0F) | ((value << 4) & 0xF0));
        fat_[at + 1] = static_cast<std::uint8_t>(value >> 4);
      } else {
        fat_[at] = static_cast<std::uint8_t>(value);
        fat_[at + 1] = static_cast<std::uint8_t>((fat_[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
      }
      break;
    case FatType::kFat16:
      at = static_cast<std::size_t>(c) * 2;
      width = 2;
      put16(&fat_[at], value);
      break;
    case FatType::kFat32:
      at = static_cast<std::size_t>(c) * 4;
      width = 4;
      // The top four bits are kept as they stand.
      put32(&fat_[at], (get32(&fat_[at]) & 0xF0000000) | (value & 0x0FFFFFFF));
      break;
  }
  // A FAT12 entry may straddle two sectors.
  for (std::size_t byte : {at, at + width - 1}) {
    // With 512-byte sectors, entry 341 lies in bytes 511 and 512, so both sectors are marked. The
    // flag keeps a sector from being listed twice.
    const std::size_t sector = byte / geometry_.sector_bytes;
    if (!fat_dirty_[sector]) {
      fat_dirty_[sector] = true;
      dirty_list_.push_back(static_cast<std::uint32_t>(sector));
    }
  }
  if (geometry_.type == FatType::kFat32) fsinfo_dirty_ = true;
}

Failure Volume::allocate(Cluster previous, Cluster& cluster, bool from_reserve) {
  // Reserved clusters are held back from ordinary requests: with 10 free and 10 reserved only a
  // `from_reserve` call succeeds, leaving 9 and 9.
  if (free_clusters_ == 0 || (!from_reserve && free_clusters_ <= reserved_)) {
    return Failure::kDiskFull;
  }
  const std::uint32_t last = geometry_.clusters + 1;
  Cluster c = next_free_ >= 2 && next_free_ <= last ? next_free_ : 2;
  for (std::uint32_t tried = 0; get_entry(c) != 0; ++tried) {
    if (tried > geometry_.clusters) return damaged("the free count is wrong");
    c = c == last ? 2 : c + 1;
  }
  // Writes 0xFFF, 0xFFFF or 0x0FFFFFFF by type. The new cluster is ended before `previous` links
  // to it, so the chain never leads to a free entry.
  set_entry(c, end_mark() | 0x7);
  if (previous != 0) set_entry(previous, c);
  --free_clusters_;
  if (from_reserve && reserved_ > 0) --reserved_;
  next_free_ = c == last ? 2 : c + 1;
  cluster = c;
  return Failure::kNone;
}

// Frees a chain after walking it whole, so that a chain found damaged is
// left as it is.
Failure Volume::free_chain(Cluster first) {
  if (first == 0) return Failure::kNone;
  if (!is_link(first)) return damaged("an entry points outside the volume");
  std::uint32_t length = 0;
  for (Cluster at = first;; at = get_entry(at)) {
    // Cluster numbers run from 2 to the count plus 1, so a chain longer than the count must have
    // come back to a cluster it already passed.
    if (++length > geometry_.clusters) return damaged("a cluster chain loops");
    const std::uint32_t next = get_entry(at);
    if (is_end(next)) break;
    if (!is_link(next)) return damaged("a cluster chain leaves the volume");
  }
  for (Cluster at = first; at != 0;) {
    // Read before the entry is cleared, since the way to the rest of the chain would be lost
    // afterwards.
    const std::uint32_t next = get_entry(at);
    set_entry(at, 0);
    ++free_clusters_;
    at = is_link(next) ? next : 0;
  }
  return Failure::kNone;
}

Failure Volume::flush_fat() {
  if (!damage_.empty()) return Failure::kDamaged;
  // Sorted so that neighbouring sectors go out in one write: 7, 3, 4 become the runs 3 to 4 and 7.
  std::sort(dirty_list_.begin(), dirty_list_.end());
  const Geometry& g = geometry_;
  for (std::size_t i = 0; i < dirty_list_.size();) {
    std::size_t j = i + 1;
    while (j < dirty_list_.size() && dirty_list_[j] == dirty_list_[j - 1] + 1) ++j;
    const std::uint64_t from = static_cast<std::uint64_t>(dirty_list_[i]) * g.sector_bytes;
    const std::size_t bytes = (j - i) * g.sector_bytes;
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
      if (g.active_fat >= 0 && copy != static_cast<std::uint32_t>(g.active_fat)) continue;
      if (!store(g.fat_at(copy) + from, &fat_[from], bytes)) return Failure::kWrite;
    }
    i = j;
  }
  // Reached only once every FAT copy in use is stored; an earlier return leaves the sectors listed
  // for the next flush.
  for (std::uint32_t sector : dirty_list_) fat_dirty_[sector] = false;
  dirty_list_.clear();
  if (fsinfo_dirty_ && fsinfo_valid_) {
    std::uint8_t numbers[8];
    // The free count and the next free cluster lie side by side in the FSInfo sector, at 488 and
    // 492, so one 8-byte write covers both.
    put32(numbers, free_clusters_);
    put32(numbers + 4, next_free_);
    const std::uint64_t at =
        g.offset + static_cast<std::uint64_t>(g.fsinfo_sector) * g.sector_bytes;
    if (!store(at + fsinfo::kFreeCount, numbers, sizeof numbers)) return Failure::kWrite;
  }
  fsinfo_dirty_ = false;
  return write_pending();
}

}  // namespace platform::fat
