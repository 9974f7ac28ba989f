// The map writer on the POSIX host, written out from a signal handler that
// ends the process at a random moment of a long run of lines: the file
// then holds the first lines in order, each once and whole, wherever the
// signal came (in the middle of a write of the buffer too).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"

namespace platform {
namespace {

constexpr int kLines = 400000;

std::string line(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "member/%07d m.%03X\n", number, number % 4096);
  return text;
}

void on_alarm(int) {
  write_out_map_from_signal();
  _exit(0);
}

// Runs in the child: writes the lines until the alarm after `delay`
// microseconds ends it.
[[noreturn]] void write_until_alarm(const std::string& path, long delay) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) _exit(2);
  std::unique_ptr<TextWriter> writer = make_map_writer(fd, true);
  std::signal(SIGALRM, on_alarm);
  itimerval timer = {};
  timer.it_value.tv_usec = delay;
  setitimer(ITIMER_REAL, &timer, nullptr);
  for (int number = 0; number < kLines; ++number) writer->write(line(number));
  _exit(3);
}

TEST(PosixMapWriterTest, ASignalLeavesEachLineOnceAndWhole) {
  char name[] = "/tmp/map-writer-test-XXXXXX";
  const int made = mkstemp(name);
  ASSERT_GE(made, 0);
  close(made);
  const std::string path = name;
  std::mt19937 random(7);
  int cut = 0;
  for (int attempt = 0; attempt < 150; ++attempt) {
    const long delay = 100 + static_cast<long>(random() % 8000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_alarm(path, delay);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) continue;  // all lines went out first
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ++cut;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    int number = 0;
    while (expected.size() < text.size() && number < kLines) {
      std::string next = line(number++);
      next.insert(next.size() - 1, "\r");
      expected += next;
    }
    if (text != expected) {
      std::size_t at = 0;
      while (at < text.size() && text[at] == expected[at]) ++at;
      const std::size_t from = at < 60 ? 0 : at - 60;
      FAIL() << "attempt " << attempt << ", delay " << delay << " us: " << text.size()
             << " bytes, differing at " << at << ":\n"
             << text.substr(from, 120) << "\n---\n"
             << expected.substr(from, 120);
    }
  }
  unlink(path.c_str());
  EXPECT_GT(cut, 50);
}

// The size of the file at `path`, -1 when it cannot be told.
long file_size(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Under a file-size limit that a write crosses: the file holds the bytes
// before the limit, and cut_back() makes it end at a line, with what is
// held, or cut back, written out when the limit allows it. Run in a child,
// whose limit is its own; each check that fails gives its own status.
TEST(PosixMapWriterTest, CutsBackAfterAWriteThatFailed) {
  char name[] = "/tmp/map-writer-cut-XXXXXX";
  const int made = mkstemp(name);
  ASSERT_GE(made, 0);
  close(made);
  const std::string path = name;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    std::unique_ptr<TextWriter> writer = make_map_writer(fd, true);
    // Lines of 20 bytes in the file: 19 characters, the line feed as CR LF.
    for (int number = 0; number < 10; ++number)
      writer->write("line-" + std::string(13, 'a') + "\n");
    if (!writer->cut_back(100) || writer->written_out() != 100 || file_size(path) != 100) _exit(10);
    for (int number = 0; number < 100; ++number)
      writer->write("line-" + std::string(13, 'b') + "\n");
    if (writer->position() != 2100) _exit(11);
    if (writer->cut_back(writer->position())) _exit(12);
    if (writer->written_out() != 1000 || writer->error_text().empty()) _exit(13);
    if (!writer->cut_back(980) || file_size(path) != 980 || writer->position() != 980) _exit(14);
    if (!writer->cut_back(400) || file_size(path) != 400) _exit(15);
    // Room again: what is written from there goes out.
    writer->write("line-" + std::string(13, 'c') + "\n");
    if (!writer->cut_back(writer->position()) || file_size(path) != 420) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::remove(path.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed is in the child's code";
}

}  // namespace
}  // namespace platform
