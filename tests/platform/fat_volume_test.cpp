// The FAT volume: images made here and by mkfs.fat, written through
// Volume, then read back by fsck.fat, mtools and 7-Zip; and damaged
// images, each refused before a byte is written.
#include "platform/fat_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fat_format.h"
#include "tests/platform/fat_support.h"

namespace {

using fat_test::fsck_problems;
using fat_test::mtools;
using fat_test::TempDir;
using platform::fat::Cluster;
using platform::fat::EntryTimes;
using platform::fat::Failure;
using platform::fat::FatType;
using platform::fat::kRootDir;
using platform::fat::Volume;

// The peers judge the images independently of Volume, and mdir answers here for the mtools as a
// whole. A test that needs them is skipped when one is missing, not failed; the tests of refused
// images run without them.
bool peers_present() {
  return fat_test::have("fsck.fat") && fat_test::have("mdir") && fat_test::have("7zz");
}

// 15 June 1992, 13:45:50.
constexpr EntryTimes kTimes{(13 << 11) | (45 << 5) | 25, (12 << 9) | (6 << 5) | 15};

// The low byte of the sum shifted by 3 repeats only after 2048 bytes, and each 512-byte block
// differs from the one before it by 192 in every byte. Neighbouring sectors written in the wrong
// order therefore show up in a comparison. The seed shifts the pattern from file to file.
std::string bytes_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
  return bytes;
}

// An image file and the volume on it.
struct Disk {
  std::string path;
  // Declared before `volume`, so it is destroyed after it: the volume is opened on `*image`.
  std::unique_ptr<platform::fat::ImageBytes> image;
  std::unique_ptr<Volume> volume;
  // Where the volume starts in the image, in bytes; 0 without a partition table. It is kept
  // outside the volume because fsck() and mtype() need it after close().
  std::uint64_t offset = 0;

  // Opens an image that stands at `path`.
  bool open(const std::string& at) {
    path = at;
    // The old volume goes before the image it was opened on is replaced below.
    volume.reset();
    std::string error;
    image = platform::fat::open_image_file(path, false, 0, error);
    if (!image) return false;
    volume = Volume::open(*image, error);
    if (volume) offset = volume->geometry().offset;
    return volume != nullptr;
  }
  // Makes a new one of `size` bytes.
  bool make(const std::string& at, std::uint64_t size) {
    std::string error;
    // This replaces the image without dropping a volume, so no volume may be open here. The one
    // test that makes a second disk does so after fsck(), which closes the first.
    image = platform::fat::open_image_file(at, true, size, error);
    // The new volume is opened again through open(), so a test starts from what the formatting put
    // in the image and not from anything kept in memory. The first step that fails ends the chain.
    return image && platform::fat::format_image(*image, 0x1234ABCD, error) && open(at);
  }
  void close() {
    volume.reset();
    image.reset();
  }

  // Takes a file through its whole life: create, write, set the times, close. It returns the first
  // failure, so a test can compare the result with the one it expects. The times are set while the
  // id is still open.
  Failure file(Cluster dir, const std::string& name, const std::string& data,
               const std::u16string& long_name = u"") {
    Volume::FileId id = 0;
    Failure failure = volume->create_file(dir, name, long_name, id);
    if (failure != Failure::kNone) return failure;
    std::size_t written = 0;
    failure = volume->write(id, data.data(), data.size(), written);
    if (failure != Failure::kNone) {
      // A file whose write failed is given up rather than closed, which returns its clusters and
      // leaves no entry. Without this, later checks of the free count and of fsck.fat would see
      // remains of it.
      volume->abandon(id);
      return failure;
    }
    volume->set_times(id, kTimes);
    return volume->close_file(id);
  }
  // The check is an EXPECT because an ASSERT can't be used in a function that returns a value.
  // After a failure the test goes on with whatever `made` holds, 0 if nothing was set.
  Cluster dir(Cluster parent, const std::string& name, const std::u16string& long_name = u"") {
    Cluster made = 0;
    EXPECT_EQ(volume->make_dir(parent, name, long_name, kTimes, made), Failure::kNone) << name;
    return made;
  }
  // Reads through the image file and not through Volume, and doesn't close anything. Whatever the
  // test wants to see must already be in the file, by close() or commit().
  std::string mtype(const std::string& path_in_image) {
    return mtools("mtype", path, "'::" + path_in_image + "'", offset);
  }
  // Closes first, so that the checker sees a finished image. `volume` is null afterwards: a test
  // takes its geometry and free counts before this call, or calls open() again. `path` and
  // `offset` stay usable.
  std::string fsck() {
    close();
    return fsck_problems(path, offset);
  }
};

// What a run writes, read back: names, bytes, times and a clean check.
void write_and_read_back(Disk& disk, const std::string& label) {
  SCOPED_TRACE(label);
  const std::uint32_t cluster = disk.volume->geometry().cluster_bytes();
  // Sizes on both sides of a cluster's edge. With 512-byte clusters they are 0, 1, 511, 512, 513
  // and 1541 bytes, which take 0, 1, 1, 1, 2 and 4 clusters.
  const std::vector<std::size_t> sizes = {0, 1, cluster - 1, cluster, cluster + 1, 3 * cluster + 5};
  const Cluster docs = disk.dir(kRootDir, "docs.1A9");
  const Cluster deep = disk.dir(docs, "lib.137");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Even numbers go to the outer directory and odd ones to the inner, so both gain entries in
    // turn. The names are built again the same way for reading back.
    ASSERT_EQ(
        disk.file(i % 2 == 0 ? docs : deep, "f" + std::to_string(i) + ".0A" + std::to_string(i),
                  bytes_of(sizes[i], static_cast<unsigned>(i))),
        Failure::kNone);
  }
  ASSERT_EQ(disk.file(kRootDir, "README.26E", "top\n"), Failure::kNone);
  const std::string image = disk.path;
  const std::uint64_t offset = disk.offset;
  EXPECT_EQ(disk.fsck(), "");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string where = std::string(i % 2 == 0 ? "/docs.1A9/" : "/docs.1A9/lib.137/") + "f" +
                              std::to_string(i) + ".0A" + std::to_string(i);
    EXPECT_EQ(disk.mtype(where), bytes_of(sizes[i], static_cast<unsigned>(i))) << where;
  }
  const std::string listing = mtools("mdir", image, "-/ -a ::", offset);
  EXPECT_NE(listing.find("Directory for ::/docs.1A9/lib.137"), std::string::npos) << listing;
  // mdir shows no seconds here; the 50 seconds of kTimes are checked through 7-Zip in another
  // test.
  EXPECT_NE(listing.find("1992-06-15  13:45"), std::string::npos) << listing;
  // mdir pads the base to eight characters and puts a space where the dot was, hence three spaces
  // after README.
  EXPECT_NE(listing.find("README   26E"), std::string::npos) << listing;
}

TEST(FatVolume, EveryFormatMadeHereIsWrittenAndReadBackClean) {
  if (!peers_present()) GTEST_SKIP() << "fsck.fat, mtools or 7zz missing";
  const struct {
    const char* size;
    FatType type;
    bool partitioned;
  } cases[] = {
      {"160K", FatType::kFat12, false},  {"360K", FatType::kFat12, false},
      {"720K", FatType::kFat12, false},  {"1200K", FatType::kFat12, false},
      {"1440K", FatType::kFat12, false}, {"2880K", FatType::kFat12, false},
      {"4M", FatType::kFat16, true},     {"33M", FatType::kFat16, true},
      {"300M", FatType::kFat16, true},   {"3G", FatType::kFat32, true},
  };
  TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(platform::fat::parse_image_size(c.size, bytes));
    bytes = platform::fat::image_bytes(bytes);
    Disk disk;
    const std::string path = temp.file(std::string(c.size) + ".img");
    ASSERT_TRUE(disk.make(path, bytes));
    EXPECT_EQ(disk.volume->geometry().type, c.type);
    // The offset is nonzero exactly when the image has a partition table, which here begins with
    // the 4M case.
    EXPECT_EQ(disk.offset != 0, c.partitioned);
    // The image is checked before anything is written, so that a fault of the formatting isn't
    // taken for one of the writing.
    const std::string fresh = fsck_problems(path, disk.offset);
    EXPECT_EQ(fresh, "");
    write_and_read_back(disk, c.size);
  }
}

TEST(FatVolume, ImagesOfMkfsAreWrittenAndReadBackClean) {
  if (!peers_present() || !fat_test::have("mkfs.fat")) GTEST_SKIP() << "peers missing";
  // The count after the name is in units of 1024 bytes. The last case has one sector per cluster:
  // 8000 KB are 16000 sectors, which leaves enough clusters for FAT16.
  const char* const cases[] = {"-F 12 -C IMG 1440", "-F 16 -C IMG 20000", "-F 32 -C IMG 70000",
                               "-F 16 -s 1 -C IMG 8000"};
  TempDir temp;
  for (const char* options : cases) {
    SCOPED_TRACE(options);
    const std::string path = temp.file("mkfs.img");
    // The cases share one name, and mkfs.fat with -C makes a new file, so the image of the case
    // before must be gone.
    std::remove(path.c_str());
    std::string command = std::string("mkfs.fat ") + options;
    // Only the three letters IMG are replaced, by the quoted path, so the size that follows them
    // stays the last argument.
    command.replace(command.find("IMG"), 3, "'" + path + "'");
    ASSERT_EQ(fat_test::run(command).status, 0);
    Disk disk;
    ASSERT_TRUE(disk.open(path));
    write_and_read_back(disk, options);
  }
}

TEST(FatVolume, EntriesAreStoredAsDosHasThem) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("a.img"), 1440 * 1024));
  // The order of these calls fixes the offsets checked below. Each entry has 32 bytes, so in the
  // root sub.111 is at 0, the name with 0xE5 at 32, ChangeLo at 64, A_very_l at 96 and lower.abc
  // at 128.
  const Cluster sub = disk.dir(kRootDir, "sub.111");
  const Cluster inner = disk.dir(sub, "inner.222");
  ASSERT_EQ(disk.file(sub, "empty.333", ""), Failure::kNone);
  ASSERT_EQ(disk.file(kRootDir, "\xE5tude.2AB", "x"), Failure::kNone);
  ASSERT_EQ(disk.file(kRootDir, "ChangeLo.3E5", "c"), Failure::kNone);
  ASSERT_EQ(disk.file(kRootDir, "A_very_l.1548", "long"), Failure::kNone);
  ASSERT_EQ(disk.file(kRootDir, "lower.abc", "l"), Failure::kNone);
  // A copy, because the geometry can't be asked for once close() has dropped the volume.
  const platform::fat::Geometry g = disk.volume->geometry();
  disk.close();
  const std::vector<std::uint8_t> bytes = fat_test::load(disk.path);
  // The root's entries in order: the two directories' and the files'.
  const std::uint8_t* root = &bytes[g.root_at()];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root), 11), "SUB     111");
  EXPECT_EQ(root[11], platform::fat::dirent::kDirectory);
  EXPECT_EQ(root[12], 0x08);  // a lower-case base, an extension of digits
  // In a directory 0xE5 as first byte marks a deleted entry, so a name that really begins with it
  // is stored with 0x05 instead. The find() at the end of the test must undo this to match.
  EXPECT_EQ(root[32], 0x05);  // a first byte 0xE5
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root + 64), 11), "CHANGELO3E5");
  EXPECT_EQ(root[64 + 12], 0x00);  // mixed case: no flag
  // The extension 1548 is cut to its first three characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root + 96), 11), "A_VERY_L154");
  EXPECT_EQ(root[96 + 12], 0x00);  // a mixed-case base, an extension of digits
  // Both flags together: 0x08 for the lower-case base and 0x10 for the lower-case extension.
  EXPECT_EQ(root[128 + 12], 0x18);
  EXPECT_EQ(root[64 + 11], platform::fat::dirent::kArchive);
  // "." and ".." first in a directory; ".." is 0 under the root.
  const std::uint8_t* made = &bytes[g.cluster_at(sub)];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made), 11), ".          ");
  // Offset 26 holds the low word of the first cluster, so "." names the directory's own cluster.
  EXPECT_EQ(platform::fat::get16(made + 26), sub);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made + 32), 11), "..         ");
  EXPECT_EQ(platform::fat::get16(made + 32 + 26), 0);
  // Below the root, ".." holds the real cluster of the parent.
  EXPECT_EQ(platform::fat::get16(&bytes[g.cluster_at(inner)] + 32 + 26), sub);
  // An empty file has cluster 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made + 96), 11), "EMPTY   333");
  EXPECT_EQ(platform::fat::get16(made + 96 + 26), 0);
  EXPECT_EQ(platform::fat::get32(made + 96 + 28), 0u);
  // Creation, access and write dates alike.
  EXPECT_EQ(platform::fat::get16(root + 64 + 16), kTimes.date_word);
  EXPECT_EQ(platform::fat::get16(root + 64 + 18), kTimes.date_word);
  // Offset 22 is the time of writing: 13 * 2048 + 45 * 32 + 25 = 28089. Seconds are stored halved,
  // so 25 stands for 50.
  EXPECT_EQ(platform::fat::get16(root + 64 + 22), kTimes.time_word);
  EXPECT_EQ(fsck_problems(disk.path), "");
  // FAT times carry no time zone. With TZ fixed, the time listed doesn't depend on the zone of the
  // machine.
  const std::string seven = fat_test::run("TZ=UTC 7zz l '" + disk.path + "'").output;
  EXPECT_NE(seven.find("sub.111"), std::string::npos) << seven;
  EXPECT_NE(seven.find("lower.abc"), std::string::npos) << seven;
  EXPECT_NE(seven.find("A_VERY_L.154"), std::string::npos) << seven;
  EXPECT_NE(seven.find("1992-06-15 13:45:50"), std::string::npos) << seven;
  ASSERT_TRUE(disk.open(disk.path));
  Volume::Found found;
  EXPECT_EQ(disk.volume->find(kRootDir, "\xE5tude.2AB", found), Failure::kNone);
  EXPECT_EQ(found.size, 1u);
}

TEST(FatVolume, LongNamesAreReadByThePeers) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("l.img"), 1440 * 1024));
  std::u16string units;
  ASSERT_TRUE(platform::fat::long_name_units("A very long name, with ünïcode.txt", units));
  // The short and the long name are passed separately; the short one is not derived from the long
  // one here.
  ASSERT_EQ(disk.file(kRootDir, "A_very_l.1548", "v", units), Failure::kNone);
  ASSERT_TRUE(platform::fat::long_name_units("docs", units));
  const Cluster docs = disk.dir(kRootDir, "docs.1A9", units);
  // Exactly 13 units: the name fills its entry and has no NUL after it.
  ASSERT_TRUE(platform::fat::long_name_units("thirteen.char", units));
  ASSERT_EQ(disk.file(docs, "thirteen.5F0", "13", units), Failure::kNone);
  EXPECT_EQ(disk.fsck(), "");
  const std::string listing = mtools("mdir", disk.path, "-/ -a ::");
  EXPECT_NE(listing.find("A very long name, with ünïcode.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("thirteen.char"), std::string::npos) << listing;
  // Both parts of the path are long names, and their short names differ (docs.1A9, thirteen.5F0),
  // so this read succeeds only if the long entries are tied to the right short ones.
  EXPECT_EQ(mtools("mtype", disk.path, "'::/docs/thirteen.char'"), "13");
  const std::string seven = fat_test::run("7zz l '" + disk.path + "'").output;
  EXPECT_NE(seven.find("A very long name, with ünïcode.txt"), std::string::npos) << seven;
}

TEST(FatVolume, WhatTheImageHeldStaysAndSameNamesAreReplaced) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  const std::string path = temp.file("old.img");
  ASSERT_TRUE(disk.make(path, 1440 * 1024));
  disk.close();
  const std::string theirs = temp.file("theirs.txt");
  // 5000 bytes take ten clusters of 512 bytes, since nine hold only 4608. The free count below
  // relies on this.
  fat_test::save(theirs, std::vector<std::uint8_t>(5000, 'T'));
  for (const char* name : {"KEEP.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "OLD.TXT"}) {
    mtools("mcopy", path, "'" + theirs + "' ::" + name);
  }
  mtools("mmd", path, "::DIR.X");
  mtools("mattrib", path, "+r ::RO.TXT");
  mtools("mattrib", path, "+h ::HID.TXT");
  mtools("mattrib", path, "+s ::SYS.TXT");
  // The label is itself an entry of the root, so a file of the same name would collide with it.
  mtools("mlabel", path, "::MYLABEL");
  ASSERT_TRUE(disk.open(path));
  const std::uint32_t free_before = disk.volume->free_clusters();
  const struct {
    const char* name;
    Failure expected;
  } cases[] = {
      {"ro.txt", Failure::kProtected},  {"HID.TXT", Failure::kProtected},
      {"SYS.TXT", Failure::kProtected}, {"MYLABEL", Failure::kProtected},
      {"dir.x", Failure::kIsDirectory}, {"old.txt", Failure::kNone},
  };
  for (const auto& c : cases) {
    // Several names differ in case from those in the image, and must still match. The refused ones
    // have to leave both the free count and the old contents as they were.
    EXPECT_EQ(disk.file(kRootDir, c.name, "new"), c.expected) << c.name;
  }
  // OLD.TXT's ten clusters came free; "new" took one.
  EXPECT_EQ(disk.volume->free_clusters(), free_before + 10 - 1);
  Cluster made = 0;
  // A file may replace a file, but a directory may not: the existing KEEP.TXT is reported and its
  // contents are checked below.
  EXPECT_EQ(disk.volume->make_dir(kRootDir, "keep.txt", u"", kTimes, made), Failure::kExists);
  EXPECT_EQ(disk.fsck(), "");
  EXPECT_EQ(disk.mtype("/KEEP.TXT"), std::string(5000, 'T'));
  EXPECT_EQ(disk.mtype("/RO.TXT"), std::string(5000, 'T'));
  EXPECT_EQ(disk.mtype("/OLD.TXT"), "new");

  // A file of the run replaced by the next of its name before its entry
  // was written out.
  ASSERT_TRUE(disk.open(path));
  ASSERT_EQ(disk.file(kRootDir, "TWICE", "first"), Failure::kNone);
  ASSERT_EQ(disk.file(kRootDir, "TWICE", "second"), Failure::kNone);
  EXPECT_EQ(disk.fsck(), "");
  EXPECT_EQ(disk.mtype("/TWICE"), "second");
}

TEST(FatVolume, AFullRootAndAFullDiskAreFailuresThatLeaveItClean) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("full.img"), 1440 * 1024));
  // The root of a 1440K disk has room for 224 entries and can't grow. A short name without a long
  // one takes a single entry, so these files fill it exactly.
  for (int i = 0; i < 224; ++i) {
    ASSERT_EQ(disk.file(kRootDir, "F" + std::to_string(i), "x"), Failure::kNone) << i;
  }
  EXPECT_EQ(disk.file(kRootDir, "ONEMORE", "x"), Failure::kRootFull);
  Cluster made = 0;
  // A directory needs a cluster as well as an entry. The fsck.fat run that follows would report a
  // cluster left allocated by this failure.
  EXPECT_EQ(disk.volume->make_dir(kRootDir, "DIR", u"", kTimes, made), Failure::kRootFull);
  EXPECT_EQ(disk.fsck(), "");

  ASSERT_TRUE(disk.make(temp.file("disk.img"), 360 * 1024));
  const Cluster sub = disk.dir(kRootDir, "SUB");
  const std::uint32_t free_before = disk.volume->free_clusters();
  Volume::FileId id = 0;
  ASSERT_EQ(disk.volume->create_file(sub, "BIG", u"", id), Failure::kNone);
  const std::string big = bytes_of(400 * 1024, 3);
  std::size_t written = 0;
  EXPECT_EQ(disk.volume->write(id, big.data(), big.size(), written), Failure::kDiskFull);
  // The write stops at the last free cluster and reports what went in. The count was taken before
  // create_file(), so this also shows that creating the file took no cluster.
  EXPECT_EQ(written, free_before * disk.volume->geometry().cluster_bytes());
  disk.volume->abandon(id);
  EXPECT_EQ(disk.volume->free_clusters(), free_before);
  // What fits still goes in after the failure.
  ASSERT_EQ(disk.file(sub, "SMALL", "small"), Failure::kNone);
  EXPECT_EQ(disk.fsck(), "");
  // Only SMALL is listed: the abandoned BIG left no entry behind.
  EXPECT_EQ(mtools("mdir", disk.path, "-b ::/SUB"), "::/SUB/SMALL\n");
}

// A run ended at once (kill -9) while a file is still open, the map of
// the run above all: the files closed after it was opened are seen by the
// readers, in the root and in a directory alike.
TEST(FatVolume, AFileStillOpenHidesNoEntryWrittenAfterIt) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("open.img"), 1440 * 1024));
  const Cluster sub = disk.dir(kRootDir, "SUB");
  for (const Cluster dir : {kRootDir, sub}) {
    Volume::FileId map = 0;
    ASSERT_EQ(disk.volume->create_file(dir, "KIPPA.MAP", u"", map), Failure::kNone);
    ASSERT_EQ(disk.file(dir, "A.TXT", "a"), Failure::kNone);
  }
  // The volume stays open, so what the peers find below has reached the file through commit() and
  // not through closing.
  ASSERT_EQ(disk.volume->commit(), Failure::kNone);
  // The image as the run left it, the volume never closed.
  EXPECT_EQ(mtools("mdir", disk.path, "-/ -b ::"), "::/SUB/\n::/A.TXT\n::/SUB/A.TXT\n");
  EXPECT_EQ(disk.mtype("/SUB/A.TXT"), "a");
}

// A directory of 512-byte clusters takes 16 entries a cluster: 40 files
// make it grow twice, each new cluster zeroed.
TEST(FatVolume, DirectoriesGrowPastACluster) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("grow.img"), 1440 * 1024));
  const Cluster sub = disk.dir(kRootDir, "SUB");
  std::u16string units;
  // Each long name has 18 or 19 units and so takes two entries of 13, plus one for the short name.
  // With "." and ".." that makes 122 entries, or eight clusters. The entries of one file can be
  // split: those of N4 are numbers 14 to 16, the last of them in the second cluster.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(platform::fat::long_name_units("long name number " + std::to_string(i), units));
    ASSERT_EQ(disk.file(sub, "N" + std::to_string(i), std::to_string(i), units), Failure::kNone);
  }
  EXPECT_EQ(disk.fsck(), "");
  const std::string listing = mtools("mdir", disk.path, "-b ::/SUB");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 40) << listing;
  EXPECT_EQ(disk.mtype("/SUB/long name number 39"), "39");
}

// Cluster 341's 12 bits of FAT12 lie in two sectors (bytes 511 and 512).
TEST(FatVolume, Fat12EntriesAcrossASectorBoundary) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  TempDir temp;
  Disk disk;
  ASSERT_TRUE(disk.make(temp.file("edge.img"), 1440 * 1024));
  // Clusters are expected to be handed out in ascending order on a new disk, so this file pushes
  // the next one over the boundary.
  ASSERT_EQ(disk.file(kRootDir, "PAD", bytes_of(338 * 512, 1)), Failure::kNone);   // clusters 2-339
  ASSERT_EQ(disk.file(kRootDir, "ACROSS", bytes_of(5 * 512, 2)), Failure::kNone);  // 340-344
  const platform::fat::Geometry g = disk.volume->geometry();
  EXPECT_EQ(disk.fsck(), "");
  const std::vector<std::uint8_t> bytes = fat_test::load(disk.path);
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    const std::uint8_t* fat = &bytes[g.fat_at(copy)];
    // 341 (odd) links to 342: its high nibble of byte 511 and byte 512.
    EXPECT_EQ(((fat[511] >> 4) | (fat[512] << 4)) & 0xFFF, 342) << copy;
    EXPECT_EQ((fat[510] | (fat[511] << 8)) & 0xFFF, 341) << copy;
  }
  EXPECT_EQ(disk.mtype("/ACROSS"), bytes_of(5 * 512, 2));
}

// The counts where the type changes, on volumes laid out by the test:
// the volume reads them as fsck.fat does, and fills the last cluster.
TEST(FatVolume, ClusterCountsAtTheTypeBoundaries) {
  if (!peers_present()) GTEST_SKIP() << "peers missing";
  const struct {
    std::uint32_t clusters;
    FatType type;
  } cases[] = {{4084, FatType::kFat12},
               {4085, FatType::kFat16},
               {65524, FatType::kFat16},
               {65525, FatType::kFat32}};
  TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clusters);
    const std::string path = temp.file("count.img");
    fat_test::save(path, fat_test::bare_volume(c.clusters));
    // The volume laid out by the test is checked first, so that a later complaint concerns what
    // Volume wrote.
    ASSERT_EQ(fsck_problems(path), "");
    Disk disk;
    ASSERT_TRUE(disk.open(path));
    EXPECT_EQ(disk.volume->geometry().type, c.type);
    EXPECT_EQ(disk.volume->geometry().clusters, c.clusters);
    const std::uint32_t free = disk.volume->free_clusters();
    // The file takes every free cluster, up to the highest number. Numbering starts at 2, so with
    // 4084 clusters the last is 4085. The size comes from the free count and not from `clusters`,
    // because a FAT32 root occupies a cluster itself.
    ASSERT_EQ(disk.file(kRootDir, "ALL", bytes_of(std::size_t{free} * 512, 4)), Failure::kNone);
    EXPECT_EQ(disk.volume->free_clusters(), 0u);
    EXPECT_EQ(disk.file(kRootDir, "NONE", "x"), Failure::kDiskFull);
    // An empty file needs an entry but no cluster, so it still fits on the full disk.
    EXPECT_EQ(disk.file(kRootDir, "EMPTY", ""), Failure::kNone);
    EXPECT_EQ(disk.fsck(), "");
    EXPECT_EQ(disk.mtype("/ALL"), bytes_of(std::size_t{free} * 512, 4));
  }
}

// A partition table whose first FAT partition holds no volume that fits
// it is refused with what is wrong there.
TEST(FatVolume, AFirstPartitionThatHoldsNoVolumeIsToldOf) {
  TempDir temp;
  const std::string path = temp.file("parted.img");
  {
    Disk disk;
    ASSERT_TRUE(disk.make(path, platform::fat::image_bytes(4 << 20)));
    ASSERT_NE(disk.offset, 0u);
  }
  const std::vector<std::uint8_t> made = fat_test::load(path);
  // The partition table begins at byte 446. Bytes 8 to 11 of its first entry give the partition's
  // start in sectors, and bytes 12 to 15 its length, which the first case shortens to 100.
  const std::size_t first = platform::fat::get32(&made[446 + 8]) * std::size_t{512};
  const struct {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&, std::size_t first);
    const char* error;
  } cases[] = {
      {"a partition shorter than its volume",
       [](auto& v, auto) { platform::fat::put32(&v[446 + 12], 100); },
       "holds no FAT file system in its first FAT partition: the volume is larger than the "
       "partition"},
      {"no boot sector in it", [](auto& v, std::size_t at) { v[at] = 0, v[at + 510] = 0; },
       "holds no FAT file system in its first FAT partition: no FAT boot sector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> damaged = made;
    c.damage(damaged, first);
    fat_test::save(path, damaged);
    std::string error;
    auto image = platform::fat::open_image_file(path, false, 0, error);
    ASSERT_TRUE(image);
    EXPECT_EQ(Volume::open(*image, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

// Damaged images, each refused by open() and none written.
TEST(FatVolume, DamagedImagesAreRefusedUnwritten) {
  using platform::fat::put16;
  using platform::fat::put32;
  const std::vector<std::uint8_t> good = fat_test::bare_volume(5000);  // FAT16
  const std::size_t fat = fat_test::fat_offset(good);
  const std::size_t data = fat_test::data_offset(good);
  // The root directory lies just before the data area: 512 entries of 32 bytes.
  const std::size_t root = data - 512 * 32;
  const struct {
    const char* name;
    // `fat` and `root` are byte offsets. The FAT16 entry of cluster n is at fat + 2 * n, so f + 4,
    // f + 6 and f + 8 belong to clusters 2, 3 and 4.
    void (*damage)(std::vector<std::uint8_t>&, std::size_t fat, std::size_t root);
  } cases[] = {
      {"no boot sector", [](auto& v, auto, auto) { v[0] = 0; }},
      {"sector size 0", [](auto& v, auto, auto) { put16(&v[11], 0); }},
      {"3 sectors a cluster", [](auto& v, auto, auto) { v[13] = 3; }},
      {"no FAT", [](auto& v, auto, auto) { v[16] = 0; }},
      {"larger than the image",
       [](auto& v, auto, auto) { put32(&v[32], 0x7FFFFFFF), put16(&v[19], 0); }},
      {"FAT shorter than the clusters", [](auto& v, auto, auto) { put16(&v[22], 2); }},
      {"chain loops",
       [](auto& v, std::size_t f, auto) { put16(&v[f + 4], 3), put16(&v[f + 6], 2); }},
      {"chain into itself", [](auto& v, std::size_t f, auto) { put16(&v[f + 8], 4); }},
      {"chain leaves the volume", [](auto& v, std::size_t f, auto) { put16(&v[f + 4], 0xF000); }},
      {"chain into a free cluster", [](auto& v, std::size_t f, auto) { put16(&v[f + 4], 9); }},
      {"two chains share a cluster",
       [](auto& v, std::size_t f, auto) {
         // Clusters 2 and 3 both link to 4, which ends the chain.
         put16(&v[f + 4], 4), put16(&v[f + 6], 4), put16(&v[f + 8], 0xFFFF);
       }},
      {"entry outside the volume",
       [](auto& v, auto, std::size_t r) {
         std::memcpy(&v[r], "FILE    TXT", 11);
         // With 5000 clusters the highest number is 5001, so 9000 lies outside.
         put16(&v[r + 26], 9000), put32(&v[r + 28], 10);
       }},
      {"entry into a chain",
       [](auto& v, std::size_t f, std::size_t r) {
         // The chain runs from 2 to 3 and the entry starts at 3, in its middle.
         put16(&v[f + 4], 3), put16(&v[f + 6], 0xFFFF);
         std::memcpy(&v[r], "FILE    TXT", 11);
         put16(&v[r + 26], 3), put32(&v[r + 28], 10);
       }},
      {"two entries share a chain",
       [](auto& v, std::size_t f, std::size_t r) {
         put16(&v[f + 4], 0xFFFF);
         std::memcpy(&v[r], "ONE     TXT", 11), put16(&v[r + 26], 2), put32(&v[r + 28], 10);
         std::memcpy(&v[r + 32], "TWO     TXT", 11), put16(&v[r + 58], 2), put32(&v[r + 60], 10);
       }},
      {"directory that holds itself",
       [](auto& v, std::size_t f, std::size_t r) {
         put16(&v[f + 4], 0xFFFF);
         std::memcpy(&v[r], "SUB        ", 11), v[r + 11] = 0x10, put16(&v[r + 26], 2);
         // The data area follows the root and begins with cluster 2, so LOOP is an entry inside
         // SUB that points back to SUB.
         const std::size_t cluster2 = r + 512 * 32;
         std::memcpy(&v[cluster2], "LOOP       ", 11), v[cluster2 + 11] = 0x10;
         put16(&v[cluster2 + 26], 2);
       }},
      {"directory longer than a directory may be",
       [](auto& v, std::size_t f, std::size_t r) {
         // The chain from 2 to 4200 has 4199 clusters of 16 entries, 67184 in all, more than the
         // 65536 a FAT directory may have. The chain itself is sound, so only its length is wrong.
         for (std::uint32_t c = 2; c < 4200; ++c) put16(&v[f + c * 2], c + 1);
         put16(&v[f + 4200 * 2], 0xFFFF);
         std::memcpy(&v[r], "SUB        ", 11), v[r + 11] = 0x10, put16(&v[r + 26], 2);
       }},
      {"directory without a cluster",
       [](auto& v, auto, std::size_t r) {
         std::memcpy(&v[r], "SUB        ", 11);
         v[r + 11] = 0x10;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes, fat, root);
    // The two copies fill the space between `fat` and `root`, so half of it is the distance from
    // the first to the second. Damaging both keeps them alike.
    c.damage(bytes, fat + (root - fat) / 2, root);  // both copies of the FAT
    platform::fat::MemoryImage image(bytes);
    std::string error;
    std::unique_ptr<Volume> volume = Volume::open(image, error);
    EXPECT_EQ(volume, nullptr);
    EXPECT_FALSE(error.empty());
    // Refusal must come before any change, so that a damaged image is left as it was found.
    EXPECT_EQ(image.writes(), 0u);
  }
}

}  // namespace
