// New images: sizes as the command line gives them, the partition table
// of a hard-disk image, and cluster sizes beside mkfs.fat's.
#include "platform/fat_format.h"

#include <gtest/gtest.h>

#include "platform/fat_layout.h"
#include "platform/fat_volume.h"
#include "tests/platform/fat_support.h"

namespace {

using platform::fat::get16;
using platform::fat::get32;

// A size needs a whole number above zero and a unit in either case. The last row overflows 64 bits
// once multiplied and must be refused, not wrapped.
TEST(FatFormat, ParseImageSize) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  } cases[] = {
      {"1440K", true, 1440 * 1024},
      {"32M", true, 32u << 20},
      {"3G", true, 3ull << 30},
      {"4m", true, 4u << 20},
      {"0K", false, 0},
      {"K", false, 0},
      {"12", false, 0},
      {"1.5M", false, 0},
      {"-4M", false, 0},
      {"99999999999999999G", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(platform::fat::parse_image_size(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
  // Parsing and acceptance are separate steps: these sizes parse, and is_image_size then turns
  // them down.
  for (const char* size : {"1K", "100K", "1441K", "3M", "129G"}) {
    std::uint64_t bytes = 0;
    ASSERT_TRUE(platform::fat::parse_image_size(size, bytes));
    EXPECT_FALSE(platform::fat::is_image_size(bytes)) << size;
  }
}

// The partition runs from track 1 to the last whole cylinder of 16 heads
// and 63 sectors, and its CHS addresses say the same; its cluster size is
// mkfs.fat's for a volume of its size, where mkfs.fat makes the type.
TEST(FatFormat, HardDiskImages) {
  if (!fat_test::have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const struct {
    const char* size;
    std::uint8_t type;
    std::uint32_t cluster_sectors;  // 0: mkfs.fat's
  } cases[] = {
      {"4M", 0x04, 1},   {"8M", 0x04, 2},   {"12M", 0x04, 2},  {"20M", 0x04, 0},
      {"100M", 0x06, 0}, {"300M", 0x06, 0}, {"700M", 0x06, 0}, {"1500M", 0x06, 0},
      {"2G", 0x0C, 0},   {"9G", 0x0C, 0},   {"20G", 0x0C, 0},
  };
  fat_test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(platform::fat::parse_image_size(c.size, bytes));
    std::string error;
    const std::string path = temp.file("disk.img");
    // The rows share one path, so the image of the row before is removed first.
    std::remove(path.c_str());
    // From here on the rounded size counts, a multiple of 16 * 63 = 1008 sectors.
    bytes = platform::fat::image_bytes(bytes);
    EXPECT_EQ(bytes % (1008 * 512), 0u);
    auto image = platform::fat::open_image_file(path, true, bytes, error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(platform::fat::format_image(*image, 1, error)) << error;
    std::uint8_t mbr[512];
    ASSERT_TRUE(image->read(0, mbr, sizeof mbr));
    // The partition table starts at byte 446 of the first sector. In an entry, byte 0 is the
    // active flag, byte 4 the type, bytes 5 to 7 the end address, and 8 and 12 the first sector
    // and the count.
    const std::uint8_t* entry = mbr + 446;
    EXPECT_EQ(entry[0], 0x80);
    EXPECT_EQ(entry[4], c.type);
    const std::uint32_t first = get32(entry + 8);
    const std::uint32_t count = get32(entry + 12);
    EXPECT_EQ(first, 63u);
    EXPECT_EQ((first + count) % 1008, 0u);
    // The sum is widened before the multiplication, as 9G in bytes does not fit 32 bits.
    EXPECT_EQ(std::uint64_t{first + count} * 512, bytes);
    const std::uint32_t last = first + count - 1;
    // A CHS cylinder has ten bits, so a later one is recorded as 1023. Byte 7 takes the low eight
    // and the top of byte 6 the other two: cylinder 600 is stored as 88 and 2.
    const std::uint32_t cylinder = last / 1008 > 1023 ? 1023 : last / 1008;
    EXPECT_EQ(entry[7], cylinder & 0xFF);
    EXPECT_EQ(entry[6] >> 6, cylinder >> 8);
    // Head and sector are checked only where the true cylinder fits.
    if (last / 1008 <= 1023) {
      EXPECT_EQ(entry[5], 15);
      EXPECT_EQ(entry[6] & 0x3F, 63);
    }
    std::uint8_t boot[512];
    ASSERT_TRUE(image->read(std::uint64_t{first} * 512, boot, sizeof boot));
    EXPECT_EQ(get32(boot + 28), 63u);  // hidden sectors
    EXPECT_EQ(get16(boot + 24), 63);
    EXPECT_EQ(get16(boot + 26), 16);
    std::uint32_t expected = c.cluster_sectors;
    if (expected == 0) {
      const std::string made = temp.file("mkfs.img");
      std::remove(made.c_str());
      const bool fat32 = c.type == 0x0C;
      // mkfs.fat counts in blocks of 1024 bytes. The partition's count is odd (a multiple of 1008
      // less 63), so its volume is one sector smaller than ours.
      ASSERT_EQ(fat_test::run("mkfs.fat -C " + std::string(fat32 ? "-F 32 " : "-F 16 ") + "'" +
                              made + "' " + std::to_string(count / 2))
                    .status,
                0);
      std::ifstream in(made, std::ios::binary);
      char theirs[512] = {};
      in.read(theirs, sizeof theirs);
      // Without the cast, 128 sectors a cluster would turn negative where char is signed.
      expected = static_cast<std::uint8_t>(theirs[13]);
      std::remove(made.c_str());
    }
    EXPECT_EQ(boot[13], expected);
    std::string why;
    platform::fat::Geometry geometry;
    ASSERT_TRUE(platform::fat::read_boot_sector(boot, 0, bytes, geometry, why)) << why;
    // Well inside its type's counts.
    EXPECT_GT(geometry.clusters, c.type == 0x0C ? 65524u + 256 : 4084u + 256);
    // The cluster count alone decides the type: up to 4084 is FAT12, up to 65524 FAT16. With the
    // margin of 256, a FAT16 volume must have 4341 to 65267.
    if (c.type != 0x0C) {
      EXPECT_LT(geometry.clusters, 65524u - 256);
    }
  }
}

}  // namespace
