/*
 * Finds a FAT volume in a disk image, bare or in a partition, and checks it before handing it out.
 * The boot sector is first turned into a Geometry whose values agree with each other and with the
 * room there is. The FAT is then loaded into memory and its chains are checked, and last the
 * directory tree is walked. Each step relies on the one before, so their order in open() matters.
 * What is found damaged is kept as a text in the volume, which also tells damage from a failed
 * read.
 */
#include "platform/fat_volume.h"

#include <algorithm>
#include <cstring>

namespace platform::fat {
namespace {

// Shared because open() compares the reason with this text and words it anew for a partition.
constexpr const char* kLargerThanImage = "the volume is larger than the image";

// Taking 1 away flips the lowest set bit and those below it: 8 & 7 is 0, but 6 & 5 is 4. Zero is
// refused, which also keeps cluster_sectors from being a zero divisor later.
bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

std::string failure_text(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "done";
    case Failure::kBadName: return "no DOS name can hold this name";
    case Failure::kNotFound: return "no such file or directory";
    case Failure::kNotDirectory: return "not a directory";
    case Failure::kIsDirectory: return "a directory stands there";
    case Failure::kExists: return "a file of that name stands there";
    case Failure::kProtected:
      return "a read-only, hidden or system file or a volume label stands there";
    case Failure::kBusy: return "a file of that name is being written";
    case Failure::kRootFull: return "the root directory is full";
    case Failure::kDirectoryFull: return "the directory is full";
    case Failure::kDiskFull: return "the disk is full";
    case Failure::kTooLarge: return "a file of 4 GiB or more does not fit the FAT file system";
    case Failure::kDamaged: return "the FAT file system is damaged";
    case Failure::kWrite: return "the image cannot be written";
  }
  // Reached only by a value that is none of the enumerators.
  return "failed";
}

// `s` holds the sector, `offset` is where the volume starts in the image and `room` the bytes it
// may fill from there. On false, `g` may be partly filled and must not be used; `why` then gives
// the reason.
bool read_boot_sector(const std::uint8_t* s, std::uint64_t offset, std::uint64_t room, Geometry& g,
                      std::string& why) {
  why = "no FAT boot sector";
  // A boot sector starts with a short jump and a NOP (EB xx 90) or a near jump (E9).
  if (!(s[boot::kJump] == 0xEB && s[boot::kJump + 2] == 0x90) && s[boot::kJump] != 0xE9) {
    return false;
  }
  g = Geometry{};
  g.offset = offset;
  g.sector_bytes = get16(s + boot::kBytesPerSector);
  g.cluster_sectors = s[boot::kSectorsPerCluster];
  g.reserved_sectors = get16(s + boot::kReservedSectors);
  g.fat_count = s[boot::kFatCount];
  g.root_entries = get16(s + boot::kRootEntries);
  g.total_sectors = get16(s + boot::kTotalSectors16);
  // The 16-bit count is 0 when the 32-bit one holds the size; a 16-bit count other than 0 wins.
  if (g.total_sectors == 0) g.total_sectors = get32(s + boot::kTotalSectors32);
  const std::uint32_t fat16_sectors = get16(s + boot::kFatSectors16);
  g.fat_sectors = fat16_sectors != 0 ? fat16_sectors : get32(s + boot::kFatSectors32);
  const std::uint8_t media = s[boot::kMedia];
  if (g.sector_bytes < 512 || g.sector_bytes > 4096 || !power_of_two(g.sector_bytes) ||
      !power_of_two(g.cluster_sectors) || g.cluster_bytes() > 65536 || g.reserved_sectors == 0 ||
      g.fat_count == 0 || g.fat_count > 4 || (media < 0xF8 && media != 0xF0) ||
      g.total_sectors == 0 || g.fat_sectors == 0) {
    return false;
  }
  // Sectors of the boot sector's own count, in front of the data.
  const std::uint64_t before_data = static_cast<std::uint64_t>(g.reserved_sectors) +
                                    static_cast<std::uint64_t>(g.fat_count) * g.fat_sectors +
                                    g.root_sectors();
  why = "the boot sector's values do not fit together";
  // Without this check the unsigned subtraction below would wrap to a huge cluster count.
  if (before_data >= g.total_sectors) return false;
  // Sectors left over that fill no cluster are dropped. With 2880 sectors in all, 1 reserved, 2
  // FATs of 9 and 14 root sectors, 33 lie before the data, and clusters of one sector number 2847.
  const std::uint64_t clusters = (g.total_sectors - before_data) / g.cluster_sectors;
  if (clusters == 0 || clusters > kMostFat32Clusters) return false;
  g.clusters = static_cast<std::uint32_t>(clusters);
  // The cluster count alone decides the type; the checks below then demand the fields that belong
  // to that type.
  g.type = type_of_cluster_count(g.clusters);
  if (g.type == FatType::kFat32) {
    if (g.root_entries != 0 || fat16_sectors != 0 || get16(s + boot::kFsVersion) != 0) return false;
    g.root_cluster = get32(s + boot::kRootCluster);
    if (g.root_cluster < 2 || g.root_cluster > g.clusters + 1) return false;
    const std::uint32_t fsinfo = get16(s + boot::kFsInfoSector);
    // Sector 0 is the boot sector, so 0 can mean that there is no usable FSInfo sector. An odd
    // value is no reason to refuse the volume.
    g.fsinfo_sector = fsinfo != 0 && fsinfo != 0xFFFF && fsinfo < g.reserved_sectors ? fsinfo : 0;
    const std::uint16_t flags = get16(s + boot::kExtFlags);
    // Bit 7 says that the FAT copies are not mirrored and that the low four bits name the one in
    // use, which has to exist.
    if ((flags & 0x80) != 0) {
      g.active_fat = flags & 0x0F;
      if (static_cast<std::uint32_t>(g.active_fat) >= g.fat_count) return false;
    }
  } else if (g.root_entries == 0 || fat16_sectors == 0) {
    return false;
  }
  const std::uint64_t entry_bits = g.type == FatType::kFat12   ? 12
                                   : g.type == FatType::kFat16 ? 16
                                                               : 32;
  // Clusters are numbered from 2, so the FAT needs two entries more than there are clusters. For
  // 2847 clusters of FAT12 that is 2849 * 12 = 34188 bits, and 9 sectors of 512 bytes offer 36864.
  if ((static_cast<std::uint64_t>(g.clusters) + 2) * entry_bits >
      static_cast<std::uint64_t>(g.fat_sectors) * g.sector_bytes * 8) {
    why = "the FAT is shorter than the cluster count";
    return false;
  }
  // Tested last, so that this reason is given only for a boot sector whose values otherwise agree.
  if (static_cast<std::uint64_t>(g.total_sectors) * g.sector_bytes > room) {
    why = kLargerThanImage;
    return false;
  }
  why.clear();
  return true;
}

// Loads nothing; open() fills and checks the FAT before it lets a volume out.
Volume::Volume(ImageBytes& image, const Geometry& geometry) : image_(image), geometry_(geometry) {}

// The volume keeps a reference to `image`, which must outlive it.
std::unique_ptr<Volume> Volume::open(ImageBytes& image, std::string& error) {
  std::uint8_t sector[kSectorBytes];
  error = "holds no FAT file system";
  if (image.size() < kSectorBytes || !image.read(0, sector, sizeof sector)) return nullptr;
  const bool signed_sector =
      sector[kSignatureAt] == kSignature0 && sector[kSignatureAt + 1] == kSignature1;
  Geometry geometry;
  std::string why;
  // A bare volume is tried first and needs no signature at the sector's end; only the partition
  // table does.
  bool found = read_boot_sector(sector, 0, image.size(), geometry, why);
  if (!found && signed_sector) {
    // A partition table: the first primary partition of a FAT type.
    std::string bare_why = why;
    for (int i = 0; i < mbr::kEntries && !found; ++i) {
      const std::uint8_t* entry = sector + mbr::kTableAt + i * mbr::kEntryBytes;
      // Status is 0 or 0x80 in a partition table; another value means that these bytes are no
      // table, and the search ends.
      if (entry[mbr::kStatus] != 0 && entry[mbr::kStatus] != 0x80) break;
      if (!mbr::is_fat_type(entry[mbr::kType])) continue;
      const std::uint64_t first =
          static_cast<std::uint64_t>(get32(entry + mbr::kFirstLba)) * kSectorBytes;
      const std::uint64_t bytes =
          static_cast<std::uint64_t>(get32(entry + mbr::kSectorCount)) * kSectorBytes;
      // The start is compared first, so that the subtraction cannot wrap. The first entry of a FAT
      // type settles the matter: if it fails, later ones are not tried.
      if (first == 0 || first >= image.size() || bytes > image.size() - first) {
        error = "holds no FAT file system: its first FAT partition lies outside the image";
        return nullptr;
      }
      std::uint8_t boot_sector[kSectorBytes];
      if (!image.read(first, boot_sector, sizeof boot_sector)) return nullptr;
      found = read_boot_sector(boot_sector, first, bytes, geometry, why);
      if (!found) {
        // The room a volume there has is the partition's.
        if (why == kLargerThanImage) why = "the volume is larger than the partition";
        error = "holds no FAT file system in its first FAT partition: " + why;
        return nullptr;
      }
    }
    if (!found) why = bare_why;
  }
  if (!found) {
    // That reason would only repeat what `error` already says.
    if (why != "no FAT boot sector") error += ": " + why;
    return nullptr;
  }
  // Both sizes must pass the limit, because load_fat() reads only the sectors that the entries
  // need: a long FAT with few clusters costs little memory. At 4 bytes each, 64 MiB holds 16777216
  // entries.
  if (static_cast<std::uint64_t>(geometry.fat_sectors) * geometry.sector_bytes > kMostFatBytes &&
      (static_cast<std::uint64_t>(geometry.clusters) + 2) * 4 > kMostFatBytes) {
    error = "holds a FAT file system too large for kippa";
    return nullptr;
  }
  auto volume = std::make_unique<Volume>(image, geometry);
  if (!volume->load_fat()) {
    error = "cannot be read: " + image.error_text();
    return nullptr;
  }
  if (!volume->check_fat()) {
    error = "holds a damaged FAT file system: " + volume->damage_;
    return nullptr;
  }
  if (!volume->check_tree()) {
    // check_tree() fails for damage or for a failed read; an empty damage_ means the read.
    error = volume->damage_.empty() ? "cannot be read: " + image.error_text()
                                    : "holds a damaged FAT file system: " + volume->damage_;
    return nullptr;
  }
  return volume;
}

bool Volume::load_fat() {
  const Geometry& g = geometry_;
  const std::uint64_t entry_bits = g.type == FatType::kFat12   ? 12
                                   : g.type == FatType::kFat16 ? 16
                                                               : 32;
  // Rounded up to bytes, then to sectors: 34188 bits take 4274 bytes, which take 9 sectors of 512.
  // Whole sectors are kept because fat_dirty_ has one flag for each.
  const std::uint64_t bytes = ((static_cast<std::uint64_t>(g.clusters) + 2) * entry_bits + 7) / 8;
  const std::uint64_t sectors = (bytes + g.sector_bytes - 1) / g.sector_bytes;
  fat_.assign(static_cast<std::size_t>(sectors * g.sector_bytes), 0);
  fat_dirty_.assign(static_cast<std::size_t>(sectors), false);
  const std::uint32_t copy = g.active_fat >= 0 ? static_cast<std::uint32_t>(g.active_fat) : 0;
  if (!image_.read(g.fat_at(copy), fat_.data(), fat_.size())) return false;
  if (g.type == FatType::kFat32 && g.fsinfo_sector != 0) {
    std::uint8_t info[kSectorBytes];
    const std::uint64_t at =
        g.offset + static_cast<std::uint64_t>(g.fsinfo_sector) * g.sector_bytes;
    // A failed read or a wrong signature only leaves the flag false; the load still succeeds. The
    // read stands first, as `info` is not set without it.
    fsinfo_valid_ = image_.read(at, info, sizeof info) &&
                    get32(info + fsinfo::kLeadSignature) == fsinfo::kLeadValue &&
                    get32(info + fsinfo::kStructSignature) == fsinfo::kStructValue &&
                    get32(info + fsinfo::kTrailSignature) == fsinfo::kTrailValue;
  }
  return true;
}

// Every entry of the FAT is free, a link to a cluster of the volume that is
// in use, bad, or an end; no cluster is the next of two; and every chain
// runs from a cluster that none links to, so that none loops.
bool Volume::check_fat() {
  const std::uint32_t last = geometry_.clusters + 1;
  // Indexed by cluster number, so places 0 and 1 stay unused.
  has_previous_.assign(static_cast<std::size_t>(last) + 1, false);
  free_clusters_ = 0;
  for (Cluster c = 2; c <= last; ++c) {
    const std::uint32_t value = get_entry(c);
    if (value == 0) {
      ++free_clusters_;
      continue;
    }
    if (!is_link(value)) {
      if (is_end(value) || value == end_mark() - 1) continue;  // an end, or a bad cluster
      damaged("a cluster chain leaves the volume");
      return false;
    }
    // is_link() has shown `value` to be in range, so its own entry can be looked up.
    const std::uint32_t next = get_entry(value);
    if (next == 0 || next == end_mark() - 1) {
      damaged("a cluster chain runs into a free or bad cluster");
      return false;
    }
    if (has_previous_[value]) {
      damaged("two cluster chains share a cluster");
      return false;
    }
    has_previous_[value] = true;
  }
  // With at most one link into and one out of a cluster, the links form separate lines and rings.
  // The walks start where nothing links in, so they cover the lines and never enter a ring. With 2
  // to 3 to 4 and 7 to 7, the walk from 2 marks 2, 3 and 4; 7 links to itself, stays unmarked and
  // is reported.
  std::vector<bool> reached(static_cast<std::size_t>(last) + 1, false);
  for (Cluster c = 2; c <= last; ++c) {
    if (has_previous_[c] || !is_link(get_entry(c))) continue;
    for (Cluster at = c; is_link(at) && !reached[at]; at = get_entry(at)) reached[at] = true;
  }
  for (Cluster c = 2; c <= last; ++c) {
    // A chain of one cluster is not marked either, but it holds no link and so passes.
    if (is_link(get_entry(c)) && !reached[c]) {
      damaged("a cluster chain loops");
      return false;
    }
  }
  return true;
}

// Reads every directory once, from the root down, claiming each entry's
// first cluster: a second claim is two entries sharing a chain (a
// directory that holds its own ancestor among them).
bool Volume::check_tree() {
  // Takes its size from has_previous_, which check_fat() must have set.
  claimed_.assign(has_previous_.size(), false);
  // FAT32's root has a cluster but no entry naming it, so it is claimed here; an entry that points
  // at it is then a second claim.
  if (geometry_.type == FatType::kFat32) claimed_[geometry_.root_cluster] = true;
  std::vector<Cluster> pending = {kRootDir};
  while (!pending.empty()) {
    const Cluster first = pending.back();
    // Popped before the read, which is given the same list to add subdirectories to. A list in
    // place of recursion keeps deep trees off the call stack.
    pending.pop_back();
    Directory dir;
    dir.first = first;
    if (!read_directory(dir, &pending)) return false;
  }
  claimed_.clear();
  // clear() alone would keep the memory, and the claims are not needed after the check.
  claimed_.shrink_to_fit();
  return true;
}

// Keeps the first text, so a later finding does not hide the cause. The return value lets a caller
// report and fail in one statement.
Failure Volume::damaged(const std::string& what) {
  if (damage_.empty()) damage_ = what;
  return Failure::kDamaged;
}

}  // namespace platform::fat
