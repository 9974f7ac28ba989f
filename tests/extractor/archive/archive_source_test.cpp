// The archive source: the choice between plain and compressed from the
// first block, and its failures.
#include "extractor/archive/archive_source.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/member.h"
#include "tests/extractor/decode/compressed_bytes.h"

namespace kippa {
namespace {

using kippa_test::Bytes;
using kippa_test::bzip2_bytes;
using kippa_test::gzip_bytes;
using kippa_test::lz4_bytes;
using kippa_test::lzma_bytes;
using kippa_test::payload;
using kippa_test::xz_bytes;
using kippa_test::zstd_bytes;

// An archive in memory behind the file services; only reading does
// anything. Fails every read once `fail_at` bytes are read; records the
// transfers asked for.
class FakeFileSystem final : public platform::FileSystem {
 public:
  // The default `fail_at` is larger than any position, so that no read fails.
  explicit FakeFileSystem(Bytes file, std::size_t fail_at = std::string::npos)
      : file_(std::move(file)), fail_at_(fail_at) {}

  platform::Handle open_read(const std::string&) override { return kArchive; }
  platform::Handle create_file(const std::string&) override { return platform::kNoHandle; }
  // Gives what is left of the file up to `count` bytes, and 0 at its end. The position is shared
  // with transfer(), so reads go on behind transferred data.
  long read(platform::Handle, void* buffer, std::size_t count) override {
    ++reads;
    if (position_ >= fail_at_) return -1;
    std::size_t end = position_ + count < file_.size() ? position_ + count : file_.size();
    // A read that would cross `fail_at` is cut short there and succeeds; the next one fails. With
    // `fail_at` 0 the very first read fails.
    if (end > fail_at_) end = fail_at_;
    std::memcpy(buffer, file_.data() + position_, end - position_);
    const long got = static_cast<long>(end - position_);
    position_ = end;
    return got;
  }
  // Copies nothing: it counts the bytes and moves the position past them, which is all the tests
  // look at.
  long transfer(platform::Handle, platform::Handle, std::uint64_t count, std::uint64_t) override {
    transferred += count;
    position_ += count;
    return static_cast<long>(count);
  }
  long write(platform::Handle, const void*, std::size_t) override { return -1; }
  bool at_eof(platform::Handle) override { return position_ >= file_.size(); }
  void close(platform::Handle) override {}
  bool set_file_time(platform::Handle, std::uint16_t, std::uint16_t) override { return false; }
  std::unique_ptr<platform::TextWriter> create_text(const std::string&) override { return nullptr; }
  bool make_dir(const std::string&) override { return false; }
  bool change_dir(const std::string&) override { return false; }
  void select_drive(int) override {}
  std::string current_dir() override { return "C:\\"; }
  std::string error_text() override { return "sector not found"; }

  static constexpr platform::Handle kArchive = 5;
  // Calls of read(), failed ones included, so that a test can tell how often the source went to
  // the file.
  int reads = 0;
  std::uint64_t transferred = 0;

 private:
  Bytes file_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
};

// A tar header for `name` with `size` bytes of data, its checksum the
// unsigned sum of its bytes, or the signed sum.
Bytes tar_header(const Bytes& name, std::size_t size, bool signed_sum = false) {
  Bytes block(kBlockSize, '\0');
  block.replace(0, name.size(), name);
  block.replace(100, 7, "0000644");
  char octal[16];
  // Eleven octal digits, the twelfth byte of the field staying zero: 3000 bytes give 00000005670.
  std::snprintf(octal, sizeof octal, "%011o", static_cast<unsigned>(size));
  block.replace(124, 11, octal);
  block.replace(136, 11, "14000000000");
  // The checksum is taken with its own field as eight spaces, so these must be in place before the
  // sum is made.
  block.replace(148, 8, "        ");
  long sum = 0;
  for (char byte : block) {
    // The two sums differ only for bytes from 0x80 up: 0xff adds 255 unsigned but -1 signed. A
    // name with such bytes therefore tells the two apart.
    sum += signed_sum ? static_cast<long>(static_cast<signed char>(byte))
                      : static_cast<long>(static_cast<unsigned char>(byte));
  }
  std::snprintf(octal, sizeof octal, "%06lo", sum);
  // Six digits and a zero byte take seven of the eight bytes; the last keeps its space.
  block.replace(148, 7, Bytes(octal) + '\0');
  return block;
}

// A whole archive of one member.
Bytes tar_archive(const Bytes& name, const Bytes& data, bool signed_sum = false) {
  Bytes archive = tar_header(name, data.size(), signed_sum) + data;
  // Pads the data to whole blocks: 512 + 3000 = 3512 bytes grow to 7 blocks, 3584 bytes. Empty
  // data adds no block.
  archive.resize((archive.size() + kBlockSize - 1) / kBlockSize * kBlockSize, '\0');
  // Two zero blocks mark the end of a tar archive.
  return archive + Bytes(2 * kBlockSize, '\0');
}

// What `source` gives in blocks of 512 bytes until its end, as the tar
// reader takes it; `failed` tells whether a failure ended it.
Bytes read_blocks(ArchiveSource& source, bool* failed) {
  // Asks at_end() before every read, so an end or a failure may show either there or as a count of
  // 0 or less from read(). Both ways set `failed`.
  Bytes got;
  for (;;) {
    const ArchiveSource::End end = source.at_end();
    if (end != ArchiveSource::End::kMore) {
      *failed = end == ArchiveSource::End::kFailed;
      return got;
    }
    char block[kBlockSize];
    long count = source.read(block, sizeof block);
    if (count <= 0) {
      *failed = count < 0;
      return got;
    }
    // A last block may be short: the file "hello" comes back as its 5 bytes.
    got.append(block, static_cast<std::size_t>(count));
  }
}

// A tar header begins with the member's name, so a name can look like the magic of a compressed
// stream. A header whose checksum holds, signed or unsigned, has to win over the magic, and a file
// with neither is passed on unchanged as plain.
TEST(ArchiveSourceTest, AValidFirstHeaderIsPlainTarWhateverItsFirstBytes) {
  const Bytes data = payload(3000);
  const Bytes tar = tar_archive("a", data);
  const Bytes short_tar = tar_archive("a", "");
  struct Case {
    const char* what;
    Bytes file;
    Compression want;
    // Compressed cases expect the tar that was packed; plain ones get back the very bytes of the
    // file.
    Bytes want_read;  // the file itself where empty
    std::string want_failure = "";
  } cases[] = {
      {"bzip2 magic as a name", tar_archive("BZh91AY&SY", data), Compression::kNone, ""},
      {"gzip magic as a name", tar_archive(Bytes("\x1f\x8b\x08\x00name", 8), data),
       Compression::kNone, ""},
      {"xz magic as a name",
       tar_archive("\xfd"
                   "7zXZ",
                   data),
       Compression::kNone, ""},
      {"zstd magic as a name", tar_archive("\x28\xb5\x2f\xfd", data), Compression::kNone, ""},
      {"gzip magic, signed checksum", tar_archive(Bytes("\x1f\x8b\xff\xfe\xfd", 5), data, true),
       Compression::kNone, ""},
      {"an ordinary archive", tar, Compression::kNone, ""},
      {"a gzip stream", gzip_bytes(tar), Compression::kGzip, tar},
      {"a bzip2 stream", bzip2_bytes(tar), Compression::kBzip2, tar},
      {"an xz stream", xz_bytes(tar), Compression::kXz, tar},
      {"a zstd stream", zstd_bytes(tar), Compression::kZstd, tar},
      {"an lzma stream", lzma_bytes(tar), Compression::kLzma, tar},
      {"an lz4 stream", lz4_bytes(tar), Compression::kLz4, tar},
      {"an lzma header as a name", tar_archive(Bytes("\x5d\0\0\x80\0", 5), data),
       Compression::kNone, ""},
      {"a gzip stream shorter than a block", gzip_bytes(short_tar), Compression::kGzip, short_tar},
      {"a few bytes, no magic", "hello", Compression::kNone, ""},
      {"gzip magic alone", Bytes("\x1f\x8b", 2), Compression::kGzip, "", "gzip data is cut short"},
      {"an empty file", "", Compression::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem file_system(c.file);
    ArchiveSource source(file_system, FakeFileSystem::kArchive);
    EXPECT_EQ(source.compression(), c.want);
    // Starts as true, so a pass needs read_blocks() to clear it.
    bool failed = true;
    const Bytes got = read_blocks(source, &failed);
    EXPECT_EQ(failed, !c.want_failure.empty());
    if (failed) {
      EXPECT_EQ(source.error_text(), c.want_failure);
      // After a failure what was read is not compared, and finish() is not called.
      continue;
    }
    EXPECT_EQ(got, c.want_read.empty() ? c.file : c.want_read);
    EXPECT_TRUE(source.finish());
  }
}

// A read error or a cut stream has to come out as a failure with its text, since taking it for the
// end would pass a truncated archive as whole.
TEST(ArchiveSourceTest, FailuresAreNeverTheEnd) {
  const Bytes archive = tar_archive("a", payload(200000));
  const Bytes compressed = gzip_bytes(archive);
  Bytes bad_crc = compressed;
  // A gzip stream ends in a four-byte CRC and a four-byte length, so the eighth byte from the end
  // is the first of the CRC. Flipping one bit there leaves the packed data itself intact.
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);
  struct Case {
    const char* what;
    Bytes file;
    std::size_t fail_at;
    std::string want;
  } cases[] = {
      {"plain, the first read fails", archive, 0, "sector not found"},
      {"gzip, the first read fails", compressed, 0, "sector not found"},
      {"gzip, a later read fails", compressed, compressed.size() / 2, "sector not found"},
      {"gzip, cut short", compressed.substr(0, compressed.size() / 2), std::string::npos,
       "gzip data is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem file_system(c.file, c.fail_at);
    ArchiveSource source(file_system, FakeFileSystem::kArchive);
    bool failed = false;
    // The bytes read before the failure do not matter here, only how the reading ended.
    read_blocks(source, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(source.error_text(), c.want);
  }

  // A check that fails only after the tar data's end shows when the rest
  // is read.
  FakeFileSystem file_system(bad_crc);
  ArchiveSource source(file_system, FakeFileSystem::kArchive);
  char block[kBlockSize];
  // The first block comes out whole despite the bad CRC, which lies at the very end of the stream;
  // finish() has to read up to it to find the damage.
  EXPECT_EQ(source.read(block, sizeof block), kBlockSize);
  EXPECT_FALSE(source.finish());
  EXPECT_EQ(source.error_text(), "gzip data is damaged");
}

// A transfer moves bytes from the archive's handle straight to another, so it is right only when
// the file's position is also the reader's and the file holds the data as it is.
TEST(ArchiveSourceTest, OnlyAPlainArchiveWithNothingHeldBackTransfers) {
  const Bytes plain = tar_archive("a", payload(100000));
  {
    FakeFileSystem file_system(plain);
    ArchiveSource source(file_system, FakeFileSystem::kArchive);
    // Refused although the archive is plain: the block read to tell the format has not been handed
    // out yet, and a transfer would skip it.
    EXPECT_EQ(source.transfer(7, 100, 512), platform::FileSystem::kCannotTransfer);
    char block[kBlockSize];
    EXPECT_EQ(source.read(block, sizeof block), kBlockSize);
    const int reads = file_system.reads;
    // Once the header is taken the data can go directly. The last argument is the data with its
    // padding, 196 blocks of 512 bytes.
    EXPECT_EQ(source.transfer(7, 100000, 100352), 100000);
    EXPECT_EQ(file_system.transferred, 100000u);
    // The 352 bytes of padding (100352 - 100000) are still to be read, and cost exactly one read
    // of the file.
    EXPECT_EQ(source.read(block, 352), 352);
    EXPECT_EQ(file_system.reads, reads + 1) << "a plain archive is read straight through";
  }
  {
    FakeFileSystem file_system(gzip_bytes(plain));
    ArchiveSource source(file_system, FakeFileSystem::kArchive);
    char block[kBlockSize];
    EXPECT_EQ(source.read(block, sizeof block), kBlockSize);
    // The file holds packed bytes here, so a transfer is refused even with the header taken, and
    // must leave the file's position alone.
    EXPECT_EQ(source.transfer(7, 100000, 100352), platform::FileSystem::kCannotTransfer);
    EXPECT_EQ(file_system.transferred, 0u);
    // Skipping goes through the decompressor instead: data and padding are passed over together,
    // which leaves the source at the first of the two zero blocks.
    EXPECT_EQ(source.discard(100352), 100352);
    EXPECT_EQ(source.read(block, sizeof block), kBlockSize);
    EXPECT_EQ(block[0], 0) << "the end blocks follow the data";
  }
}

}  // namespace
}  // namespace kippa
