// Files: created, written, closed or abandoned, and removed.
#include <algorithm>

#include "platform/fat_volume.h"

namespace platform::fat {

// Sets up the in-memory state of a new file and claims its name and directory slots. The entry
// describing it is written later, by sync_file() or through the queue that close_file() fills. A
// file already under that name is removed first, unless its attributes forbid it.
Failure Volume::create_file(Cluster dir_cluster, std::string_view name,
                            const std::u16string& long_name, FileId& file) {
  Failure failure = Failure::kNone;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  OpenFile opened;
  if (!make_short_name(name, opened.name)) return Failure::kBadName;
  const std::string key = short_name_key(opened.name);
  if (auto there = dir->names.find(key); there != dir->names.end()) {
    // The entry to replace is on the image before it is deleted there.
    failure = flush_fat();
    if (failure != Failure::kNone) return failure;
    // Looked up again so that the iterator used below dates from after the flush.
    there = dir->names.find(key);
    Found found;
    failure = find(dir_cluster, name, found);
    if (failure != Failure::kNone) return failure;
    if ((found.attributes & dirent::kVolumeLabel) != 0 ||
        (found.attributes & (dirent::kReadOnly | dirent::kHidden | dirent::kSystem)) != 0) {
      return Failure::kProtected;
    }
    if ((found.attributes & dirent::kDirectory) != 0) return Failure::kIsDirectory;
    // The file is replaced: its entry goes first, then its clusters.
    const Slot old = there->second;
    // Stopping between these steps loses clusters, but leaves no entry pointing at clusters
    // another file may take.
    failure = delete_entry(*dir, key, old);
    if (failure == Failure::kNone) failure = free_chain(found.first);
    if (failure == Failure::kNone) failure = flush_fat();
    if (failure != Failure::kNone) return failure;
  }
  opened.long_name = long_name;
  // The long name's entries stand in front of the short one in a single run: with two of them and
  // a first slot of 5, count is 3 and short_slot is 7.
  const std::uint32_t count = 1 + static_cast<std::uint32_t>(long_entry_count(long_name));
  failure = reserve_slots(*dir, count, opened.slot.first_slot);
  if (failure != Failure::kNone) return failure;
  opened.slot.short_slot = opened.slot.first_slot + count - 1;
  opened.dir = dir;
  opened.open = true;
  // The name is taken while the file is written; find() answers kBusy.
  Slot taken = opened.slot;
  taken.writing = true;
  dir->names[key] = taken;
  // Ids of closed files are handed out again, so a caller must forget its id after close_file() or
  // abandon().
  std::size_t id = 0;
  while (id < files_.size() && files_[id].open) ++id;
  if (id == files_.size()) files_.emplace_back();
  files_[id] = std::move(opened);
  file = id;
  return Failure::kNone;
}

// Appends at file.size; there is no seeking. On failure, written still tells how many bytes were
// accepted before it.
Failure Volume::write(FileId id, const void* data, std::size_t count, std::size_t& written) {
  OpenFile& file = files_[id];
  written = 0;
  if (!damage_.empty()) return Failure::kDamaged;
  const std::uint64_t cluster_bytes = geometry_.cluster_bytes();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Failure failure = Failure::kNone;
  std::uint64_t wanted = count;
  // The directory entry holds a 32-bit size. At size 0xFFFFFFF0 a write of 100 bytes is cut to 15,
  // and kTooLarge is returned once those 15 are written.
  if (file.size + wanted > 0xFFFFFFFFull) {
    wanted = 0xFFFFFFFFull - file.size;
    failure = Failure::kTooLarge;
  }
  while (written < wanted) {
    const std::uint64_t in_cluster = file.size % cluster_bytes;
    // Zero means the last cluster is full or the file has none yet. An empty file therefore owns
    // no cluster and keeps first at 0.
    if (in_cluster == 0) {
      Cluster added = 0;
      const Failure allocated = allocate(file.last, added, id == reserve_owner_);
      if (allocated != Failure::kNone) return allocated;
      if (file.first == 0) file.first = added;
      file.last = added;
    }
    // The clusters that follow on the disk are written in one go.
    std::uint64_t room = cluster_bytes - in_cluster;
    std::uint64_t chunk = std::min<std::uint64_t>(room, wanted - written);
    // Cluster numbers start at 2, so clusters + 1 is the highest. The run grows while the next
    // cluster is free and next_free_ points at it; otherwise the outer loop goes on from wherever
    // allocate() leads.
    while (chunk < wanted - written && file.last + 1 <= geometry_.clusters + 1 &&
           get_entry(file.last + 1) == 0 && chunk < (8u << 20)) {
      Cluster added = 0;
      if (next_free_ != file.last + 1 ||
          allocate(file.last, added, id == reserve_owner_) != Failure::kNone) {
        break;
      }
      file.last = added;
      chunk = std::min<std::uint64_t>(chunk + cluster_bytes, wanted - written);
    }
    // file.last is now the run's end, so step back to its start. With 4096-byte clusters, size
    // 1000 and 10000 bytes to write, chunk grows 3096, 7192, 10000, and (1000 + 10000 - 1) / 4096
    // gives 2 clusters back.
    const Cluster first_of_chunk =
        file.last - static_cast<Cluster>((in_cluster + chunk - 1) / cluster_bytes);
    if (!write_data(geometry_.cluster_at(first_of_chunk) + in_cluster, bytes + written,
                    static_cast<std::size_t>(chunk))) {
      return Failure::kWrite;
    }
    written += static_cast<std::size_t>(chunk);
    file.size += chunk;
  }
  return failure;
}

Failure Volume::write_zeros(FileId id, std::uint64_t count) {
  static const std::uint8_t zeros[65536] = {};
  while (count > 0) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
    std::size_t written = 0;
    const Failure failure = write(id, zeros, piece, written);
    if (failure != Failure::kNone) return failure;
    count -= piece;
  }
  return Failure::kNone;
}

void Volume::set_times(FileId id, EntryTimes times) { files_[id].times = times; }

// Data that follows the data before it on the image waits in one buffer
// and goes in one write; every other read or write of the image (store,
// load) writes it out first, so that data always precedes the FAT that
// holds it, and nothing read is older than what was written.
//
// A piece that starts in the cluster after the one the buffer ends in
// follows it too: the rest of that cluster, past its file's end, goes as
// zeros.
bool Volume::write_data(std::uint64_t offset, const void* data, std::size_t count) {
  const std::uint64_t end = data_at_ + data_.size();
  // data_at_ is stale while the buffer is empty, hence the first test. A piece at a lower offset,
  // or a whole cluster or more past the end, does not follow.
  const bool follows = !data_.empty() && offset >= end && offset - end < geometry_.cluster_bytes();
  if (!follows || (offset - end) + data_.size() + count > kDataBuffer) {
    if (!write_out_data()) return false;
  }
  // The buffer is empty here: such a piece either did not follow or overflowed the limit above,
  // and both write the buffer out. Writing directly thus keeps the order.
  if (count >= kDataBuffer) return image_.write(offset, data, count);
  if (data_.empty()) data_at_ = offset;
  // Fills the gap with zeros: a buffer at 10000 holding 500 bytes grows to 1000 before a piece for
  // 11000 is added.
  data_.resize(static_cast<std::size_t>(offset - data_at_), 0);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  data_.insert(data_.end(), bytes, bytes + count);
  return true;
}

// The buffer is emptied even when the write fails, so the failure is reported by this call alone
// and callers must pass it on.
bool Volume::write_out_data() {
  if (data_.empty()) return true;
  const bool written = image_.write(data_at_, data_.data(), data_.size());
  data_.clear();
  return written;
}

bool Volume::store(std::uint64_t offset, const void* data, std::size_t count) {
  return write_out_data() && image_.write(offset, data, count);
}

bool Volume::load(std::uint64_t offset, void* data, std::size_t count) {
  return write_out_data() && image_.read(offset, data, count);
}

Failure Volume::sync_file(FileId id) {
  OpenFile& file = files_[id];
  // The FAT goes first, so that the entry never reaches the image ahead of the chain it names.
  const Failure failure = flush_fat();
  if (failure != Failure::kNone) return failure;
  return write_entry(*file.dir, file.slot, file.name, file.long_name, dirent::kArchive, file.first,
                     static_cast<std::uint32_t>(file.size), file.times);
}

bool Volume::read_file(FileId id, std::uint64_t offset, void* buffer, std::size_t count) {
  const OpenFile& file = files_[id];
  // Written as a subtraction because offset + count could wrap.
  if (offset > file.size || count > file.size - offset) return false;
  const std::uint64_t cluster_bytes = geometry_.cluster_bytes();
  Cluster at = file.first;
  // With 4096-byte clusters, reading 5000 bytes at 10000 skips 2 clusters, then takes 2288 bytes
  // from 1808 onwards and 2712 from the next cluster.
  for (std::uint64_t skip = offset / cluster_bytes; skip > 0 && at != 0; --skip) {
    at = get_entry(at);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t in_cluster = offset % cluster_bytes;
  while (count > 0 && is_link(at)) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, cluster_bytes - in_cluster));
    if (!load(geometry_.cluster_at(at) + in_cluster, out, piece)) return false;
    out += piece;
    count -= piece;
    in_cluster = 0;
    at = get_entry(at);
  }
  return count == 0;
}

Failure Volume::close_file(FileId id) {
  OpenFile& file = files_[id];
  if (!damage_.empty()) {
    abandon(id);
    return Failure::kDamaged;
  }
  // The entry is queued, not written: kNone may be returned before it is on the image. The slot
  // below is updated at once, so the directory in memory already shows the finished file.
  pending_.push_back({file.dir, file.slot, file.name, file.long_name, file.first,
                      static_cast<std::uint32_t>(file.size), file.times});
  file.open = false;
  Slot& slot = file.dir->names[short_name_key(file.name)];
  slot.writing = false;
  slot.attributes = dirent::kArchive;
  slot.first = file.first;
  slot.size = static_cast<std::uint32_t>(file.size);
  return pending_.size() >= kMostPending ? flush_fat() : Failure::kNone;
}

void Volume::abandon(FileId id) {
  OpenFile& file = files_[id];
  if (!file.open) return;
  file.open = false;
  for (Cluster at = file.first; at != 0;) {
    // The link must be read before its entry is cleared, or the rest of the chain would be lost.
    const std::uint32_t next = get_entry(at);
    set_entry(at, 0);
    ++free_clusters_;
    at = is_link(next) ? next : 0;
  }
  flush_fat();
  file.dir->names.erase(short_name_key(file.name));
  release_slots(*file.dir, file.slot.first_slot, file.slot.short_slot - file.slot.first_slot + 1);
}

Failure Volume::remove_file(Cluster dir_cluster, std::string_view name) {
  Failure failure = flush_fat();
  if (failure != Failure::kNone) return failure;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  Found found;
  failure = find(dir_cluster, name, found);
  if (failure != Failure::kNone) return failure;
  if ((found.attributes & (dirent::kDirectory | dirent::kVolumeLabel)) != 0) {
    return Failure::kIsDirectory;
  }
  // The key comes from the entry found, not from the name asked for.
  const std::string key = short_name_key(found.name);
  failure = delete_entry(*dir, key, dir->names.at(key));
  if (failure == Failure::kNone) failure = free_chain(found.first);
  if (failure == Failure::kNone) failure = flush_fat();
  return failure;
}

Failure Volume::remove_dir(Cluster dir_cluster, std::string_view name) {
  Failure failure = flush_fat();
  if (failure != Failure::kNone) return failure;
  Directory* dir = directory(dir_cluster, failure);
  if (dir == nullptr) return failure;
  Found found;
  failure = find(dir_cluster, name, found);
  if (failure != Failure::kNone) return failure;
  if ((found.attributes & dirent::kDirectory) == 0) return Failure::kNotDirectory;
  Directory* inside = directory(found.first, failure);
  if (inside == nullptr) return failure;
  // create_file() puts a file's name here while it is still being written, so a directory with an
  // open file is refused and file.dir stays valid.
  if (!inside->names.empty()) return Failure::kExists;
  const std::string key = short_name_key(found.name);
  failure = delete_entry(*dir, key, dir->names.at(key));
  if (failure == Failure::kNone) failure = free_chain(found.first);
  if (failure == Failure::kNone) failure = flush_fat();
  // Dropped even after a failure, since the cluster number may come to belong to something else;
  // inside must not be used afterwards.
  dirs_.erase(found.first);
  return failure;
}

}  // namespace platform::fat
