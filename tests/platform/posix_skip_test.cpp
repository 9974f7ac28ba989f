// FileSystem::skip on the POSIX host: over a regular file it seeks, and
// every result (counts, the bytes read after it, the end) is what discard()
// gives; over a pipe it reads.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix.h"

namespace platform {
namespace {

constexpr std::size_t kFileSize = 300000;

std::string pattern() {
  std::string bytes(kFileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

class PosixSkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skip-test-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    const std::string bytes = pattern();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::string path_;
};

// A step: read `count` bytes, or pass over them.
struct Step {
  bool skip;
  std::uint64_t count;
};

// What each step gave (its count, and the bytes of a read), and whether
// the file is at its end after the last, with skip() or with discard().
std::vector<std::string> follow(FileSystem& files, Handle handle, const std::vector<Step>& steps,
                                bool seek) {
  std::vector<std::string> record;
  for (const Step& step : steps) {
    if (step.skip) {
      const long got = seek ? files.skip(handle, step.count) : files.discard(handle, step.count);
      record.push_back("passed " + std::to_string(got));
    } else {
      std::string bytes(step.count, '\0');
      const long got = files.read(handle, bytes.data(), bytes.size());
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      record.push_back("read " + std::to_string(got) + ": " + bytes);
    }
  }
  record.push_back(files.at_eof(handle) ? "at the end" : "more");
  return record;
}

TEST_F(PosixSkipTest, SeeksOverARegularFileWithTheResultsOfReading) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"within the read-ahead", {{false, 512}, {true, 1000}, {false, 512}}},
      {"past the read-ahead", {{false, 512}, {true, 100000}, {false, 512}}},
      {"from the start", {{true, 200000}, {false, 1024}}},
      {"to the end exactly", {{false, 512}, {true, kFileSize - 512}, {false, 512}}},
      {"past the end", {{false, 512}, {true, kFileSize}, {false, 512}}},
      {"at the end", {{true, kFileSize}, {true, 512}, {false, 512}}},
      {"in steps", {{true, 70000}, {false, 100}, {true, 70000}, {true, 1}, {false, 70000}}},
  };
  std::unique_ptr<FileSystem> files = make_posix_file_system();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Handle by_reading = files->open_read(path_);
    const Handle by_seeking = files->open_read(path_);
    ASSERT_GE(by_reading, 0);
    ASSERT_GE(by_seeking, 0);
    EXPECT_EQ(follow(*files, by_seeking, c.steps, true),
              follow(*files, by_reading, c.steps, false));
    files->close(by_reading);
    files->close(by_seeking);
  }
}

// The bytes that this process has had read for it so far, from its I/O
// account; -1 where the host keeps none.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST_F(PosixSkipTest, ReadsNothingThatIsPassedOver) {
  if (bytes_read_so_far() < 0) GTEST_SKIP() << "no I/O account in /proc/self/io";
  std::unique_ptr<FileSystem> files = make_posix_file_system();
  const Handle handle = files->open_read(path_);
  ASSERT_GE(handle, 0);
  char block[512];
  ASSERT_EQ(files->read(handle, block, sizeof block), 512);
  const long long before = bytes_read_so_far();
  ASSERT_EQ(files->skip(handle, 200000), 200000);
  // Reading the account reads a little itself.
  EXPECT_LT(bytes_read_so_far() - before, 20000) << "the bytes passed over were read";
  EXPECT_EQ(lseek(handle, 0, SEEK_CUR), 200512);
  files->close(handle);
}

TEST_F(PosixSkipTest, ReadsAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string bytes = pattern().substr(0, 60000);
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  std::unique_ptr<FileSystem> files = make_posix_file_system();
  const Handle handle = files->open_read("/dev/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(follow(*files, handle, {{true, 50000}, {false, 10}, {true, 20000}}, true),
            (std::vector<std::string>{"passed 50000", "read 10: " + bytes.substr(50000, 10),
                                      "passed 9990", "at the end"}));
  files->close(handle);
}

}  // namespace
}  // namespace platform
