/*
 * Lays out and writes an empty FAT image, with the image's size alone deciding the format. A size
 * that matches a floppy row exactly gets a bare volume at offset 0; other accepted sizes get a
 * partition table and one FAT16 or FAT32 partition. cluster_count() must run on a Format before
 * write_volume(), because it fills in the FAT size that the boot sector and the second FAT's
 * position depend on. Just the boot structures and the first FAT entries are written, so the rest
 * of the FATs and the root directory must already read as zeros.
 */
#include "platform/fat_format.h"

#include <cstring>
#include <vector>

#include "platform/fat_layout.h"

namespace platform::fat {
namespace {

// Sizes are in 512-byte sectors and root_entries counts 32-byte directory entries. The
// initialisers stop before fat_sectors, which stays 0 until cluster_count() sets it.
struct Format {
  std::uint32_t total_sectors;
  std::uint32_t cluster_sectors;
  std::uint32_t reserved_sectors;
  std::uint32_t root_entries;
  std::uint8_t media;
  std::uint32_t sectors_per_track;
  std::uint32_t heads;
  std::uint32_t hidden_sectors;  // in front of the volume: its partition's start
  FatType type;
  std::uint32_t fat_sectors = 0;
};

// The floppy formats, each as its drives read it.
constexpr Format kFloppies[] = {
    {320, 1, 1, 64, 0xFE, 8, 1, 0, FatType::kFat12},     // 160K
    {360, 1, 1, 64, 0xFC, 9, 1, 0, FatType::kFat12},     // 180K
    {640, 2, 1, 112, 0xFF, 8, 2, 0, FatType::kFat12},    // 320K
    {720, 2, 1, 112, 0xFD, 9, 2, 0, FatType::kFat12},    // 360K
    {1440, 2, 1, 112, 0xF9, 9, 2, 0, FatType::kFat12},   // 720K
    {2400, 1, 1, 224, 0xF9, 15, 2, 0, FatType::kFat12},  // 1200K
    {2880, 1, 1, 224, 0xF0, 18, 2, 0, FatType::kFat12},  // 1440K
    {5760, 2, 1, 240, 0xF0, 36, 2, 0, FatType::kFat12},  // 2880K
};

constexpr std::uint32_t kHeads = 16;
constexpr std::uint32_t kTrackSectors = 63;
// 1008 sectors, or 516096 bytes; hard disk images are measured in whole cylinders.
constexpr std::uint32_t kCylinderSectors = kHeads * kTrackSectors;
// Clusters kept clear of the counts at which the type changes.
constexpr std::uint32_t kMargin = 256;

std::uint32_t entry_bits(FatType type) {
  return type == FatType::kFat12 ? 12 : type == FatType::kFat16 ? 16 : 32;
}

// Rounds up to whole sectors: 112 entries take 7. FAT32's 0 entries take none, as its root is an
// ordinary cluster chain.
std::uint32_t root_sectors(const Format& f) { return (f.root_entries * 32 + 511) / 512; }

// The FAT's size, found by trying until the clusters it must hold fit.
std::uint32_t cluster_count(Format& f, std::uint32_t fat_count) {
  // For 1440K, one FAT sector leaves 2863 clusters, which need 9; with 9 there are 2847, which
  // still need 9, so that is the answer. The loop ends because a larger FAT can never leave more
  // clusters.
  f.fat_sectors = 1;
  for (;;) {
    const std::uint64_t before = f.reserved_sectors +
                                 static_cast<std::uint64_t>(fat_count) * f.fat_sectors +
                                 root_sectors(f);
    // Tested first because the unsigned subtraction would wrap when the FATs outgrow the volume.
    const std::uint32_t clusters =
        before >= f.total_sectors
            ? 0
            : static_cast<std::uint32_t>((f.total_sectors - before) / f.cluster_sectors);
    // The 2 covers the reserved entries ahead of the first cluster, and 8 * 512 is the bits in a
    // sector, rounded up.
    const std::uint64_t needed =
        ((static_cast<std::uint64_t>(clusters) + 2) * entry_bits(f.type) + 8 * 512 - 1) / (8 * 512);
    if (needed <= f.fat_sectors) return clusters;
    f.fat_sectors = static_cast<std::uint32_t>(needed);
  }
}

// Cluster sizes of a hard disk: 2 KiB up to 128 MiB, doubling with each
// doubling of the size to 32 KiB at 2 GiB for FAT16; 4 KiB up to 8 GiB,
// then doubling, for FAT32. A small FAT16 volume takes smaller clusters
// until it holds half as many again as FAT16's least count.
bool disk_format(std::uint64_t bytes, Format& f) {
  const std::uint64_t disk_sectors = bytes / kSectorBytes;
  const std::uint64_t cylinders = disk_sectors / kCylinderSectors;
  // The first track is left to the partition table, so the partition starts at sector 63 and ends
  // with the last whole cylinder. With no cylinder this wraps, which the next line rejects before
  // the value is used.
  const std::uint64_t partition = cylinders * kCylinderSectors - kTrackSectors;
  if (cylinders == 0 || partition > 0xFFFFFFFFull) return false;
  f = Format{static_cast<std::uint32_t>(partition),
             0,
             1,
             512,
             0xF8,
             kTrackSectors,
             kHeads,
             kTrackSectors,
             FatType::kFat16};
  const std::uint64_t mib = partition * kSectorBytes >> 20;
  std::uint32_t sectors = 4;
  // At 500 MiB the limits 128 and 256 are passed, so 4 sectors become 16, or 8 KiB.
  for (std::uint64_t limit = 128; limit < mib && sectors < 64; limit *= 2) sectors *= 2;
  for (;;) {
    f.cluster_sectors = sectors;
    const std::uint32_t clusters = cluster_count(f, 2);
    // Halving roughly doubles the count, which from this low still lands far below FAT16's limit,
    // so this step and the doubling below do not undo each other.
    if (clusters < (kMostFat12Clusters + 1) * 3 / 2 && sectors > 1) {
      sectors /= 2;
      continue;
    }
    // Readers tell the FAT type from the number of clusters, so a count near a limit could be
    // taken for the other type.
    if (clusters < kMostFat12Clusters + kMargin) return false;
    if (clusters <= kMostFat16Clusters - kMargin) return true;
    // 64 sectors, 32 KiB, is the largest cluster used; a volume that still has too many goes to
    // FAT32.
    if (sectors == 64) break;
    sectors *= 2;
  }
  f.type = FatType::kFat32;
  // These must be set before cluster_count(), which subtracts them. The reserved sectors have to
  // hold the boot sector, the FSInfo sector and their copies at 6 and 7.
  f.reserved_sectors = 32;
  f.root_entries = 0;
  sectors = 8;
  // 20 GiB passes 8192 and 16384, so 8 sectors become 32, or 16 KiB.
  for (std::uint64_t limit = 8192; limit < mib && sectors < 64; limit *= 2) sectors *= 2;
  f.cluster_sectors = sectors;
  const std::uint32_t clusters = cluster_count(f, 2);
  return clusters >= kMostFat16Clusters + kMargin;
}

// A CHS address of a sector, as a partition entry holds it; past cylinder
// 1023 the largest one.
void put_chs(std::uint8_t* at, std::uint32_t lba) {
  // Sectors count from 1, cylinders and heads from 0: sector 63 of the disk is cylinder 0, head 1,
  // sector 1.
  std::uint32_t cylinder = lba / kCylinderSectors;
  std::uint32_t head = lba / kTrackSectors % kHeads;
  std::uint32_t sector = lba % kTrackSectors + 1;
  if (cylinder > 1023) cylinder = 1023, head = 254, sector = 63;
  at[0] = static_cast<std::uint8_t>(head);
  // Bits 8 and 9 of the cylinder go into the top of the sector byte: cylinder 700 with sector 63
  // gives 0xBF here and 0xBC below.
  at[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  at[2] = static_cast<std::uint8_t>(cylinder);
}

// Pads with spaces and adds no terminator; text must not be longer than width.
void put_text(std::uint8_t* at, const char* text, std::size_t width) {
  std::memset(at, ' ', width);
  std::memcpy(at, text, std::strlen(text));
}

bool write_volume(ImageBytes& image, std::uint64_t offset, const Format& f, std::uint32_t serial,
                  std::uint32_t clusters, std::string& why) {
  const bool fat32 = f.type == FatType::kFat32;
  std::uint8_t s[kSectorBytes] = {};
  // A jump over the parameters to code that asks the BIOS to boot from
  // elsewhere (int 18h), then waits.
  const std::size_t code = fat32 ? boot::kBootCode32 : boot::kBootCode16;
  s[0] = 0xEB;
  // A short jump counts from the end of its own two bytes.
  s[1] = static_cast<std::uint8_t>(code - 2);
  s[2] = 0x90;
  put_text(s + boot::kOemName, "KIPPA1.0", 8);
  put16(s + boot::kBytesPerSector, kSectorBytes);
  s[boot::kSectorsPerCluster] = static_cast<std::uint8_t>(f.cluster_sectors);
  put16(s + boot::kReservedSectors, f.reserved_sectors);
  s[boot::kFatCount] = 2;
  put16(s + boot::kRootEntries, f.root_entries);
  // One of the two total fields is filled and the other stays 0, which tells readers to use its
  // partner.
  if (f.total_sectors < 65536 && !fat32) {
    put16(s + boot::kTotalSectors16, f.total_sectors);
  } else {
    put32(s + boot::kTotalSectors32, f.total_sectors);
  }
  s[boot::kMedia] = f.media;
  put16(s + boot::kSectorsPerTrack, f.sectors_per_track);
  put16(s + boot::kHeads, f.heads);
  put32(s + boot::kHiddenSectors, f.hidden_sectors);
  const std::uint8_t drive = f.media == 0xF8 ? 0x80 : 0x00;
  if (fat32) {
    put32(s + boot::kFatSectors32, f.fat_sectors);
    // Cluster 2 is the first there is. The FSInfo counts and the third FAT entry below rely on the
    // root being there.
    put32(s + boot::kRootCluster, 2);
    put16(s + boot::kFsInfoSector, 1);
    put16(s + boot::kBackupBootSector, 6);
    s[boot::kDriveNumber32] = drive;
    s[boot::kBootSignature32] = boot::kExtendedSignature;
    put32(s + boot::kVolumeId32, serial);
    put_text(s + boot::kVolumeLabel32, "NO NAME", 11);
    put_text(s + boot::kFsType32, "FAT32", 8);
  } else {
    put16(s + boot::kFatSectors16, f.fat_sectors);
    s[boot::kDriveNumber16] = drive;
    s[boot::kBootSignature16] = boot::kExtendedSignature;
    put32(s + boot::kVolumeId16, serial);
    put_text(s + boot::kVolumeLabel16, "NO NAME", 11);
    put_text(s + boot::kFsType16, f.type == FatType::kFat12 ? "FAT12" : "FAT16", 8);
  }
  s[code] = 0xCD, s[code + 1] = 0x18, s[code + 2] = 0xEB, s[code + 3] = 0xFE;
  s[kSignatureAt] = kSignature0;
  s[kSignatureAt + 1] = kSignature1;
  bool ok = image.write(offset, s, sizeof s);
  if (fat32) {
    // Sector 6 must agree with kBackupBootSector above; the FSInfo copy follows it at 7.
    ok = ok && image.write(offset + 6 * kSectorBytes, s, sizeof s);
    std::uint8_t info[kSectorBytes] = {};
    put32(info + fsinfo::kLeadSignature, fsinfo::kLeadValue);
    put32(info + fsinfo::kStructSignature, fsinfo::kStructValue);
    put32(info + fsinfo::kFreeCount, clusters - 1);  // the root takes one
    put32(info + fsinfo::kNextFree, 3);
    put32(info + fsinfo::kTrailSignature, fsinfo::kTrailValue);
    ok = ok && image.write(offset + 1 * kSectorBytes, info, sizeof info) &&
         image.write(offset + 7 * kSectorBytes, info, sizeof info);
  }
  // The first entries of each FAT: the media byte, an end mark, and for
  // FAT32 the end of the root directory's one cluster.
  std::uint8_t head[12] = {};
  std::size_t head_bytes = 0;
  switch (f.type) {
    case FatType::kFat12:
      // Two 12-bit entries share three bytes: media 0xF0 gives F0 FF FF, read as 0xFF0 and 0xFFF.
      head[0] = f.media, head[1] = 0xFF, head[2] = 0xFF;
      head_bytes = 3;
      break;
    case FatType::kFat16:
      put16(head, 0xFF00u | f.media);
      put16(head + 2, 0xFFFF);
      head_bytes = 4;
      break;
    case FatType::kFat32:
      put32(head, 0x0FFFFF00u | f.media);
      put32(head + 4, 0x0FFFFFFF);
      put32(head + 8, 0x0FFFFFFF);
      head_bytes = 12;
      break;
  }
  // The second FAT follows the first directly: on a 1440K floppy they start at sectors 1 and 10.
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    const std::uint64_t at =
        offset +
        (static_cast<std::uint64_t>(f.reserved_sectors) + copy * f.fat_sectors) * kSectorBytes;
    ok = ok && image.write(at, head, head_bytes);
  }
  if (!ok) why = image.error_text();
  return ok;
}

}  // namespace

// Takes digits and one unit letter, so "720K" gives 737280; a bare number is refused. bytes counts
// only when true is returned.
bool parse_image_size(std::string_view text, std::uint64_t& bytes) {
  if (text.size() < 2) return false;
  const char unit = text.back();
  const int shift = unit == 'K' || unit == 'k'   ? 10
                    : unit == 'M' || unit == 'm' ? 20
                    : unit == 'G' || unit == 'g' ? 30
                                                 : -1;
  if (shift < 0) return false;
  std::uint64_t number = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9' || number > (1ull << 40)) return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  bytes = number << shift;
  return number != 0;
}

bool is_image_size(std::uint64_t bytes) {
  for (const Format& f : kFloppies) {
    if (bytes == static_cast<std::uint64_t>(f.total_sectors) * kSectorBytes) return true;
  }
  // A scratch layout: a size inside the limits is still refused if no cluster size gives it a
  // fitting count.
  Format f{};
  return bytes >= kLeastDiskBytes && bytes <= kMostDiskBytes && disk_format(bytes, f);
}

std::uint64_t image_bytes(std::uint64_t asked) {
  for (const Format& f : kFloppies) {
    if (asked == static_cast<std::uint64_t>(f.total_sectors) * kSectorBytes) return asked;
  }
  constexpr std::uint64_t kCylinderBytes = std::uint64_t{kCylinderSectors} * kSectorBytes;
  // Rounds down to whole cylinders: 10 MiB, 10485760 bytes, becomes 20 cylinders, 10321920 bytes.
  return asked / kCylinderBytes * kCylinderBytes;
}

bool format_image(ImageBytes& image, std::uint32_t serial, std::string& why) {
  const std::uint64_t bytes = image.size();
  // Taken by value because cluster_count() writes to it and the table is constant.
  for (Format f : kFloppies) {
    if (bytes != static_cast<std::uint64_t>(f.total_sectors) * kSectorBytes) continue;
    const std::uint32_t clusters = cluster_count(f, 2);
    return write_volume(image, 0, f, serial, clusters, why);
  }
  Format f{};
  // The lower limit is rounded like the image itself, or a disk asked for at the least size would
  // be refused here.
  if (bytes < image_bytes(kLeastDiskBytes) || bytes > kMostDiskBytes || !disk_format(bytes, f)) {
    why = "no image is made of that size";
    return false;
  }
  const std::uint32_t clusters = cluster_count(f, 2);
  std::uint8_t m[kSectorBytes] = {};
  put32(m + mbr::kDiskSignatureAt, serial);
  std::uint8_t* entry = m + mbr::kTableAt;
  entry[mbr::kStatus] = 0x80;
  put_chs(entry + mbr::kFirstChs, f.hidden_sectors);
  // The small FAT16 type covers partitions whose sector count fits 16 bits: 65 cylinders give
  // 65457 sectors, 66 give 66465.
  entry[mbr::kType] = f.type == FatType::kFat32 ? mbr::kTypeFat32Lba
                      : f.total_sectors < 65536 ? mbr::kTypeFat16Small
                                                : mbr::kTypeFat16;
  // The last sector is inclusive. For 20 cylinders it is 20159: cylinder 19, head 15, sector 63.
  put_chs(entry + mbr::kLastChs, f.hidden_sectors + f.total_sectors - 1);
  put32(entry + mbr::kFirstLba, f.hidden_sectors);
  put32(entry + mbr::kSectorCount, f.total_sectors);
  m[kSignatureAt] = kSignature0;
  m[kSignatureAt + 1] = kSignature1;
  if (!image.write(0, m, sizeof m)) {
    why = image.error_text();
    return false;
  }
  return write_volume(image, static_cast<std::uint64_t>(f.hidden_sectors) * kSectorBytes, f, serial,
                      clusters, why);
}

}  // namespace platform::fat
