// Directories: their entries read and indexed, free entries found or
// made by growing the directory, entries written and deleted.
#include <algorithm>
#include <cstring>

#include "platform/fat_volume.h"

namespace platform::fat {

namespace {

// An entry's times (made, read and written alike) and its first cluster,
// whose high half only FAT32 keeps.
void put_times_and_cluster(std::uint8_t* e, EntryTimes times, Cluster first, FatType type) {
  put16(e + dirent::kCreateTime, times.time_word);
  put16(e + dirent::kCreateDate, times.date_word);
  put16(e + dirent::kAccessDate, times.date_word);
  put16(e + dirent::kWriteTime, times.time_word);
  put16(e + dirent::kWriteDate, times.date_word);
  put16(e + dirent::kClusterLow, first & 0xFFFF);
  // On FAT32 cluster 0x00012345 is split into 0x2345 low and 0x0001 high; on the other types the
  // high word is written as zero.
  put16(e + dirent::kClusterHigh, type == FatType::kFat32 ? first >> 16 : 0);
}

}  // namespace

// A directory without clusters is the fixed root area, whose slots lie in one stretch. Otherwise
// the slot picks a cluster of the chain: with 2048-byte clusters, 64 slots each, slot 70 is entry
// 6 of clusters[1], 192 bytes into it.
std::uint64_t Volume::slot_at(const Directory& dir, std::uint32_t slot) const {
  if (dir.clusters.empty()) return geometry_.root_at() + static_cast<std::uint64_t>(slot) * 32;
  const std::uint32_t per_cluster = geometry_.cluster_bytes() / 32;
  return geometry_.cluster_at(dir.clusters[slot / per_cluster]) +
         static_cast<std::uint64_t>(slot % per_cluster) * 32;
}

// Reads a directory on first use and keeps it in dirs_, which owns it; the pointer returned stays
// good while others are added, since the map holds it through a unique_ptr. A directory that could
// not be read is not kept. Once damage_ holds a text, each later call is refused, even for a
// directory already read.
Volume::Directory* Volume::directory(Cluster first, Failure& failure) {
  if (!damage_.empty()) {
    failure = Failure::kDamaged;
    return nullptr;
  }
  if (auto found = dirs_.find(first); found != dirs_.end()) return found->second.get();
  auto dir = std::make_unique<Directory>();
  dir->first = first;
  if (!read_directory(*dir, nullptr)) {
    // read_directory only says that it failed; whether damage_ has been filled tells a broken
    // structure from a failed load, which is reported as kWrite.
    failure = damage_.empty() ? Failure::kWrite : Failure::kDamaged;
    return nullptr;
  }
  Directory* made = dir.get();
  dirs_.emplace(first, std::move(dir));
  return made;
}

// Reads a directory's chain and entries. Its entries end at the first whose
// name begins with 0; what follows is free, and a byte other than 0 there
// is cleared before an entry is written in front of it. While the tree is
// checked, each entry's first cluster is claimed and `subdirectories`
// gets the directories found.
bool Volume::read_directory(Directory& dir, std::vector<Cluster>* subdirectories) {
  const Geometry& g = geometry_;
  std::uint32_t slots = g.root_entries;
  // This bound also ends the walk of a chain that loops, so no record of visited clusters is
  // needed. It is at least one cluster, however large the clusters are.
  const std::uint32_t most_clusters =
      std::max<std::uint32_t>(1, dirent::kMostEntries * 32 / g.cluster_bytes());
  // The root goes by kRootDir on every FAT type, and its real cluster on FAT32 is put in here.
  // Where `start` is still kRootDir there is no chain: `clusters` stays empty and `slots` keeps
  // the size of the fixed root.
  const Cluster start =
      dir.first == kRootDir && g.type == FatType::kFat32 ? g.root_cluster : dir.first;
  if (start != kRootDir) {
    // The start must be a cluster in use and the head of its chain, not a cluster that another one
    // leads to. is_link comes first so that only a number it accepts is looked up in the other
    // two.
    if (!is_link(start) || get_entry(start) == 0 || has_previous_[start]) {
      damaged("a directory entry points outside its directory's own chain");
      return false;
    }
    for (Cluster at = start;; at = get_entry(at)) {
      if (dir.clusters.size() >= most_clusters) {
        damaged("a directory is longer than a directory may be, or its chain loops");
        return false;
      }
      dir.clusters.push_back(at);
      const std::uint32_t next = get_entry(at);
      if (is_end(next)) break;
      if (!is_link(next)) {
        damaged("a directory's cluster chain leaves the volume");
        return false;
      }
    }
    slots = static_cast<std::uint32_t>(dir.clusters.size()) * (g.cluster_bytes() / 32);
  }
  dir.state.assign(slots, kFree);
  // The fixed root is read in one piece, a chained directory one cluster at a time, as its
  // clusters need not be neighbours.
  std::vector<std::uint8_t> bytes(dir.clusters.empty() ? static_cast<std::size_t>(slots) * 32
                                                       : g.cluster_bytes());
  bool ended = false;
  // The slot where the long name now being passed begins, or UINT32_MAX when none is open.
  std::uint32_t run_start = UINT32_MAX;
  const std::uint32_t per_read = static_cast<std::uint32_t>(bytes.size() / 32);
  for (std::uint32_t base = 0; base < slots; base += per_read) {
    if (!load(slot_at(dir, base), bytes.data(), bytes.size())) return false;
    for (std::uint32_t k = 0; k < per_read; ++k) {
      const std::uint32_t slot = base + k;
      const std::uint8_t* e = &bytes[static_cast<std::size_t>(k) * 32];
      if (ended || e[0] == dirent::kEnd) {
        ended = true;
        dir.state[slot] = e[0] == 0 ? kFree : kFreeGarbage;
        continue;
      }
      if (e[0] == dirent::kDeleted) {
        // A deleted entry breaks off a long name before it, so that the next short entry does not
        // take over those pieces. Its slot keeps the kFree given to all slots above.
        run_start = UINT32_MAX;
        continue;
      }
      dir.state[slot] = kUsed;
      const std::uint8_t attributes = e[dirent::kAttributes];
      if ((attributes & 0x3F) == dirent::kLongName) {
        // Long names stand with their last piece first, so that flag opens a new run; a piece
        // without it opens one only if none is open. With pieces in slots 4 and 5 and the short
        // entry in 6, the Slot gets first_slot 4 and short_slot 6, and deleting it clears all
        // three.
        if ((e[dirent::lfn::kOrder] & dirent::lfn::kLastPiece) != 0 || run_start == UINT32_MAX) {
          run_start = slot;
        }
        continue;
      }
      const std::uint32_t first_slot = run_start == UINT32_MAX ? slot : run_start;
      run_start = UINT32_MAX;
      Cluster first = get16(e + dirent::kClusterLow);
      if (g.type == FatType::kFat32) {
        first |= static_cast<Cluster>(get16(e + dirent::kClusterHigh)) << 16;
      }
      // The dot entries take up their slots but are not put in `names`, so find() does not see
      // them. ".." gives the parent, with FAT32's root cluster turned into kRootDir to match the
      // key used in dirs_.
      if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) {
        if (e[1] == '.') dir.parent = first == g.root_cluster ? kRootDir : first;
        continue;
      }
      // A first cluster of 0 is an empty file and passes here; a subdirectory must have one, as
      // the check after this one demands. Volume labels are left out, their cluster field having
      // no meaning.
      if ((attributes & dirent::kVolumeLabel) == 0 && first != 0 &&
          (!is_link(first) || get_entry(first) == 0 || has_previous_[first])) {
        damaged("a directory entry points outside the volume or into another chain");
        return false;
      }
      const bool is_directory =
          (attributes & dirent::kDirectory) != 0 && (attributes & dirent::kVolumeLabel) == 0;
      if (is_directory && first == 0) {
        damaged("a subdirectory has no cluster");
        return false;
      }
      // Only the check of the whole tree passes `subdirectories`; an ordinary read through
      // directory() gives nullptr and claims nothing. The claim is what shows that two entries
      // start at the same cluster.
      if (subdirectories != nullptr && first != 0 && (attributes & dirent::kVolumeLabel) == 0) {
        if (claimed_[first]) {
          damaged("two directory entries share a cluster chain");
          return false;
        }
        claimed_[first] = true;
        if (is_directory) subdirectories->push_back(first);
      }
      dir.names[short_name_key(e)] =
          Slot{slot, first_slot, attributes, false, first, get32(e + dirent::kSize)};
    }
  }
  return true;
}

Failure Volume::find(Cluster dir_cluster, std::string_view name, Found& found) {
  Failure failure = Failure::kNone;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  ShortName short_name;
  if (!make_short_name(name, short_name)) return Failure::kBadName;
  const auto entry = dir->names.find(short_name_key(short_name));
  if (entry == dir->names.end()) return Failure::kNotFound;
  const Slot& slot = entry->second;
  // A file still being written is in the index but not given out, so its unfinished size and
  // cluster do not reach the caller.
  if (slot.writing) return Failure::kBusy;
  std::memcpy(found.name.bytes.data(), entry->first.data(), dirent::kNameBytes);
  found.attributes = slot.attributes;
  found.first = slot.first;
  found.size = slot.size;
  return Failure::kNone;
}

// Steps into one component. `inside` is to be used only when kNone is returned; for a named
// directory that also means its entries have been read. ".." of the root stays in the root.
Failure Volume::enter(Cluster dir_cluster, std::string_view name, Cluster& inside) {
  if (name == ".") {
    inside = dir_cluster;
    return Failure::kNone;
  }
  Failure failure = Failure::kNone;
  if (name == "..") {
    Directory* dir = directory(dir_cluster, failure);
    if (dir == nullptr) return failure;
    inside = dir_cluster == kRootDir ? kRootDir : dir->parent;
    return Failure::kNone;
  }
  Found found;
  failure = find(dir_cluster, name, found);
  if (failure != Failure::kNone) return failure;
  if ((found.attributes & dirent::kDirectory) == 0 ||
      (found.attributes & dirent::kVolumeLabel) != 0) {
    return Failure::kNotDirectory;
  }
  inside = found.first;
  // An entry that leads to FAT32's root cluster is turned into kRootDir, so that the root is not
  // held in dirs_ a second time under another key.
  if (geometry_.type == FatType::kFat32 && inside == geometry_.root_cluster) inside = kRootDir;
  return directory(inside, failure) != nullptr ? Failure::kNone : failure;
}

// Finds the first `count` neighbouring free slots and marks them used in memory; nothing is
// written for them yet. `count` must be at least 1, as a run of 0 is never met. When no run is
// long enough, the directory grows and the search starts again. With 16 slots to a cluster, only
// 14 and 15 free and three wanted, the second pass finds 14 to 16, across the old end.
Failure Volume::reserve_slots(Directory& dir, std::uint32_t count, std::uint32_t& first) {
  for (;;) {
    std::uint32_t run = 0;
    for (std::uint32_t slot = dir.free_from; slot < dir.state.size(); ++slot) {
      if (dir.state[slot] == kUsed) {
        run = 0;
        // free_from moves only over used slots that stand right at it, so no free slot is ever
        // left in front of it.
        if (slot == dir.free_from) ++dir.free_from;
        continue;
      }
      if (++run == count) {
        first = slot + 1 - count;
        for (std::uint32_t k = first; k <= slot; ++k) {
          // Such a slot may still begin with 0 on disk, which ends the directory for a reader. It
          // is noted here until write_slots has written it or marked it deleted.
          if (dir.state[k] == kFree) dir.held_at_end.insert(k);
          dir.state[k] = kUsed;
        }
        return Failure::kNone;
      }
    }
    // The directory grows by a zeroed cluster, written before the FAT
    // links it in.
    if (dir.clusters.empty()) return Failure::kRootFull;
    const std::uint32_t per_cluster = geometry_.cluster_bytes() / 32;
    // Tested before a cluster is taken, so that a directory at its limit costs no space on the
    // volume.
    if (dir.state.size() + per_cluster > dirent::kMostEntries) return Failure::kDirectoryFull;
    Cluster added = 0;
    const Failure failure = allocate(dir.clusters.back(), added);
    if (failure != Failure::kNone) return failure;
    scratch_.assign(geometry_.cluster_bytes(), 0);
    if (!store(geometry_.cluster_at(added), scratch_.data(), scratch_.size())) {
      // The new cluster is taken off again: the former last cluster gets its end mark back, the
      // added one is freed, and the count of free clusters is put right by hand.
      set_entry(dir.clusters.back(), end_mark() | 0x7);
      set_entry(added, 0);
      ++free_clusters_;
      return Failure::kWrite;
    }
    if (const Failure flushed = flush_fat(); flushed != Failure::kNone) return flushed;
    dir.clusters.push_back(added);
    // The zeroed cluster gives plain free slots, with no garbage to clear, and the next pass of
    // the loop can join them to free ones at the old end.
    dir.state.resize(dir.state.size() + per_cluster, kFree);
  }
}

// The counterpart of reserve_slots, for entries deleted or not made after all. free_from is moved
// back where needed, or the search would pass over the slots released.
void Volume::release_slots(Directory& dir, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t k = first; k < first + count; ++k) {
    dir.state[k] = kFree;
    dir.held_at_end.erase(k);
  }
  dir.free_from = std::min(dir.free_from, first);
}

Failure Volume::write_slots(Directory& dir, std::uint32_t first, const std::uint8_t* bytes,
                            std::uint32_t count) {
  // A garbage byte after the entries' end would read as an entry once the
  // end moves past it.
  const std::uint32_t after = first + count;
  if (after < dir.state.size() && dir.state[after] == kFreeGarbage) {
    const std::uint8_t end = dirent::kEnd;
    // One byte is enough: a reader stops at the first entry that begins with 0, whatever follows
    // it.
    if (!store(slot_at(dir, after), &end, 1)) return Failure::kWrite;
    dir.state[after] = kFree;
  }
  // A slot held for an entry written later (the open map's) would end the
  // directory before these entries for every reader: it reads as deleted
  // until its own entry is written.
  while (!dir.held_at_end.empty() && *dir.held_at_end.begin() < first) {
    // The set is ordered, so the lowest held slot comes first and the loop ends at the first one
    // not in front of these entries. If slot 5 is held and 6 is written, 5 gets the deleted mark;
    // its state stays kUsed, so it is not handed out meanwhile.
    const std::uint32_t held = *dir.held_at_end.begin();
    const std::uint8_t deleted = dirent::kDeleted;
    if (!store(slot_at(dir, held), &deleted, 1)) return Failure::kWrite;
    dir.held_at_end.erase(dir.held_at_end.begin());
  }
  dir.held_at_end.erase(dir.held_at_end.lower_bound(first), dir.held_at_end.lower_bound(after));
  // For the fixed root, which has no cluster borders, this value makes `together` the whole count,
  // so that one store does.
  const std::uint32_t per_cluster =
      dir.clusters.empty() ? UINT32_MAX : geometry_.cluster_bytes() / 32;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t slot = first + done;
    // Each store ends at a cluster border, as the next cluster may lie elsewhere. With 16 slots to
    // a cluster, four entries from slot 14 go out as two and two.
    std::uint32_t together = std::min(count - done, per_cluster - slot % per_cluster);
    if (!store(slot_at(dir, slot), bytes + static_cast<std::size_t>(done) * 32,
               static_cast<std::size_t>(together) * 32)) {
      return Failure::kWrite;
    }
    done += together;
  }
  return Failure::kNone;
}

void Volume::fill_entry(std::uint8_t* bytes, std::uint32_t count, const ShortName& name,
                        const std::u16string& long_name, std::uint8_t attributes, Cluster first,
                        std::uint32_t size, EntryTimes times) const {
  // The checksum of the short name goes into each piece of the long one and ties them together, so
  // it has to come from the very name stored below.
  const std::uint8_t checksum = short_name_checksum(name.bytes.data());
  const std::size_t pieces = count - 1;
  for (std::size_t k = 0; k < pieces; ++k) {
    // Pieces are laid down from the highest order to 1, the short entry after them: with `count` 4
    // the orders are 3, 2, 1 and the short entry starts at byte 96. With `count` 1 there is no
    // long name and the loop does nothing.
    const std::size_t order = pieces - k;
    fill_long_entry(&bytes[k * 32], long_name, order, order == pieces, checksum);
  }
  std::uint8_t* e = &bytes[pieces * 32];
  std::memset(e, 0, dirent::kBytes);
  std::memcpy(e, name.bytes.data(), dirent::kNameBytes);
  e[dirent::kAttributes] = attributes;
  e[dirent::kCaseFlags] = name.case_flags;
  put_times_and_cluster(e, times, first, geometry_.type);
  put32(e + dirent::kSize, size);
}

Failure Volume::write_entry(Directory& dir, const Slot& slot, const ShortName& name,
                            const std::u16string& long_name, std::uint8_t attributes, Cluster first,
                            std::uint32_t size, EntryTimes times) {
  // Both ends are included: slots 10 to 12 are three entries, two of them long name pieces. The
  // slots must have been reserved for just as many pieces as `long_name` needs.
  const std::uint32_t count = slot.short_slot - slot.first_slot + 1;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 32, 0);
  fill_entry(bytes.data(), count, name, long_name, attributes, first, size, times);
  return write_slots(dir, slot.first_slot, bytes.data(), count);
}

// Marks the long name pieces and then the short entry as deleted. The index and the slots are let
// go only when every store has succeeded. The cluster chain is not freed here. `slot` is a copy,
// so it is still good after the erase takes the indexed one away.
Failure Volume::delete_entry(Directory& dir, const std::string& key, Slot slot) {
  for (std::uint32_t k = slot.first_slot; k <= slot.short_slot; ++k) {
    const std::uint8_t deleted = dirent::kDeleted;
    if (!store(slot_at(dir, k), &deleted, 1)) return Failure::kWrite;
  }
  dir.names.erase(key);
  release_slots(dir, slot.first_slot, slot.short_slot - slot.first_slot + 1);
  return Failure::kNone;
}

// Slots and a cluster are reserved first, then the cluster's contents, the FAT and last the entry
// are written, so that the entry does not lead to a cluster that is not ready. Each failure gives
// back what was taken before it, and the index learns of the directory only at the end.
Failure Volume::make_dir(Cluster dir_cluster, std::string_view name,
                         const std::u16string& long_name, EntryTimes times, Cluster& made) {
  Failure failure = Failure::kNone;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  ShortName short_name;
  if (!make_short_name(name, short_name)) return Failure::kBadName;
  const std::string key = short_name_key(short_name);
  // The index also holds files still being written, so their names count as taken.
  if (dir->names.count(key) != 0) return Failure::kExists;
  const std::uint32_t count = 1 + static_cast<std::uint32_t>(long_entry_count(long_name));
  Slot slot;
  failure = reserve_slots(*dir, count, slot.first_slot);
  if (failure != Failure::kNone) return failure;
  slot.short_slot = slot.first_slot + count - 1;
  Cluster cluster = 0;
  // With 0 as the cluster before it, the new one starts a chain of its own.
  failure = allocate(0, cluster);
  if (failure != Failure::kNone) {
    release_slots(*dir, slot.first_slot, count);
    return failure;
  }
  // The new directory's cluster: "." and ".." first, the rest zeros. A
  // directory in the root names the root as cluster 0 in "..".
  scratch_.assign(geometry_.cluster_bytes(), 0);
  // The name field is filled with blanks before the dots go in, as short names are padded, which
  // is also what read_directory looks for after them.
  const auto dot = [&](std::size_t at, const char* dots, Cluster target) {
    std::uint8_t* e = &scratch_[at];
    std::memset(e, ' ', dirent::kNameBytes);
    std::memcpy(e, dots, std::strlen(dots));
    e[dirent::kAttributes] = dirent::kDirectory;
    put_times_and_cluster(e, times, target, geometry_.type);
  };
  dot(0, ".", cluster);
  dot(32, "..", dir_cluster);
  bool written = store(geometry_.cluster_at(cluster), scratch_.data(), scratch_.size());
  failure = written ? flush_fat() : Failure::kWrite;
  if (failure == Failure::kNone) {
    failure = write_entry(*dir, slot, short_name, long_name, dirent::kDirectory, cluster, 0, times);
  }
  if (failure != Failure::kNone) {
    set_entry(cluster, 0);
    ++free_clusters_;
    flush_fat();
    release_slots(*dir, slot.first_slot, count);
    return failure;
  }
  slot.attributes = dirent::kDirectory;
  slot.first = cluster;
  dir->names[key] = slot;
  // The new directory is set up in memory just as it was written, two used slots and the rest
  // zeros, so it need not be read back. The search for free slots can start at 2.
  auto inside = std::make_unique<Directory>();
  inside->first = cluster;
  inside->parent = dir_cluster;
  inside->clusters.push_back(cluster);
  inside->state.assign(geometry_.cluster_bytes() / 32, kFree);
  inside->state[0] = inside->state[1] = kUsed;
  inside->free_from = 2;
  dirs_[cluster] = std::move(inside);
  made = cluster;
  return Failure::kNone;
}

// A directory's own "." entry takes its time too, and so does the ".." of
// each directory read below it, so that DOS's dir shows one time for it.
Failure Volume::set_entry_times(Cluster dir_cluster, std::string_view name, EntryTimes times) {
  Failure failure = Failure::kNone;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  ShortName short_name;
  if (!make_short_name(name, short_name)) return Failure::kBadName;
  const auto entry = dir->names.find(short_name_key(short_name));
  if (entry == dir->names.end() || entry->second.writing) return Failure::kNotFound;
  // Reads the entry, changes its times and writes it back, so that name, attributes, cluster and
  // size stay as they are.
  const auto date = [&](std::uint64_t at) {
    std::uint8_t e[dirent::kBytes];
    if (!load(at, e, sizeof e)) return false;
    put16(e + dirent::kCreateTime, times.time_word);
    put16(e + dirent::kCreateDate, times.date_word);
    put16(e + dirent::kAccessDate, times.date_word);
    put16(e + dirent::kWriteTime, times.time_word);
    put16(e + dirent::kWriteDate, times.date_word);
    return store(at, e, sizeof e);
  };
  if (!date(slot_at(*dir, entry->second.short_slot))) return Failure::kWrite;
  const Slot& slot = entry->second;
  // A file is done once its own entry is dated; only a directory has further entries that repeat
  // its times.
  if ((slot.attributes & dirent::kDirectory) == 0 || slot.first == 0) return Failure::kNone;
  if (!date(geometry_.cluster_at(slot.first))) return Failure::kWrite;
  for (const auto& [first, inside] : dirs_) {
    // ".." is the second entry of a subdirectory's first cluster, hence kBytes further on. The
    // root held in a fixed area has no clusters and no such entry, and is passed over.
    if (first != slot.first && inside->parent == slot.first && !inside->clusters.empty() &&
        !date(geometry_.cluster_at(inside->clusters[0]) + dirent::kBytes)) {
      return Failure::kWrite;
    }
  }
  return Failure::kNone;
}

// The entries of the files closed, after the FAT that holds their clusters:
// entries that follow one another in a directory's cluster go in one write.
Failure Volume::write_pending() {
  std::vector<std::uint8_t> run;
  Directory* run_dir = nullptr;
  std::uint32_t run_first = 0;
  std::uint32_t run_slots = 0;
  // Writes out the run gathered so far and empties it; with nothing gathered it does nothing,
  // which covers the first entry of the list.
  const auto write_run = [&]() {
    if (run_slots == 0) return Failure::kNone;
    const Failure failure = write_slots(*run_dir, run_first, run.data(), run_slots);
    run.clear();
    run_slots = 0;
    return failure;
  };
  const std::uint32_t per_cluster = geometry_.cluster_bytes() / 32;
  for (const Pending& p : pending_) {
    const std::uint32_t count = p.slot.short_slot - p.slot.first_slot + 1;
    // An entry joins the run only if it is in the same directory, begins right after the run and
    // lies in the cluster where the run ends. With 16 slots to a cluster, a run ending at slot 15
    // is closed before slot 16. The entries are taken in the order of pending_, unsorted.
    const bool follows = run_slots != 0 && p.dir == run_dir &&
                         p.slot.first_slot == run_first + run_slots &&
                         (p.dir->clusters.empty() || p.slot.first_slot / per_cluster ==
                                                         (run_first + run_slots - 1) / per_cluster);
    if (!follows) {
      if (const Failure failure = write_run(); failure != Failure::kNone) return failure;
      run_dir = p.dir;
      run_first = p.slot.first_slot;
    }
    const std::size_t at = run.size();
    run.resize(at + static_cast<std::size_t>(count) * 32, 0);
    // The address is taken after the resize, which may have moved the buffer.
    fill_entry(&run[at], count, p.name, p.long_name, dirent::kArchive, p.first, p.size, p.times);
    run_slots += count;
  }
  // A run is written when an entry that does not follow it turns up, so the last one is still
  // waiting here.
  const Failure failure = write_run();
  pending_.clear();
  return failure;
}

}  // namespace platform::fat
