// The POSIX FileWriter in a real temporary directory: what it makes, what
// it refuses, and that nothing standing at a name is written through.
#include "platform/posix_file_writer.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Gives each test an empty directory of its own. The helpers reach files by full path, while the
// writer gets the open directory and a bare name, so the checks do not depend on the code under
// test.
class PosixFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/file-writer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    directory_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory_, 0);
  }
  void TearDown() override {
    // The tests leave links, a FIFO and subdirectories behind, hence the recursive removal.
    close(directory_);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a
  // mismatch against any expected content.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before the next step.
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // The order holds a pointer into `bytes`, which must therefore live until write_file() returns.
  // The piece of 4 is smaller than the ten bytes of the first test and does not divide them
  // evenly.
  FileOutcome write(const std::string& name, const std::string& bytes, bool replace) {
    FileOrder order;
    order.directory = directory_;
    order.name = name;
    order.data = bytes.data();
    order.size = bytes.size();
    order.piece = 4;
    // DOS time counts seconds in twos, so 25 stands for 50 and the word is 28089.
    order.time_word = (13 << 11) | (45 << 5) | 25;  // 13:45:50
    // DOS dates count years from 1980, so 12 stands for 1992 and the word is 6351.
    order.date_word = (12 << 9) | (6 << 5) | 15;    // 1992-06-15
    order.replace = replace;
    return posix_file_writer().write_file(order);
  }

  std::string root_;
  int directory_ = -1;
};

TEST_F(PosixFileWriterTest, MakesTheFileWithItsBytesAndTime) {
  ASSERT_EQ(write("a.061", "0123456789", false).step, FileStep::kDone);
  struct stat info;  // before reading, which may move the access time
  ASSERT_EQ(stat(path("a.061").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 708615950);  // 1992-06-15 13:45:50 UTC
  EXPECT_EQ(info.st_atime, 708615950);
  EXPECT_EQ(read("a.061"), "0123456789");
}

// A hard link planted at the name keeps its inode's content, time and
// set-user-id bit: the member's file is a new inode with ordinary bits.
TEST_F(PosixFileWriterTest, ReplacesAFileWithoutWritingThroughIt) {
  put("outside", "outside content");
  ASSERT_EQ(chmod(path("outside").c_str(), 04755), 0);
  ASSERT_EQ(link(path("outside").c_str(), path("a.061").c_str()), 0);
  // Without leave to replace, the name is reported as taken and the old content stays.
  EXPECT_EQ(write("a.061", "new", false).step, FileStep::kExists);
  EXPECT_EQ(read("a.061"), "outside content");
  ASSERT_EQ(write("a.061", "new", true).step, FileStep::kDone);
  EXPECT_EQ(read("a.061"), "new");
  EXPECT_EQ(read("outside"), "outside content");
  struct stat info;
  ASSERT_EQ(stat(path("a.061").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07000, 0u);
  // Writing through the planted link would have left two names on the inode.
  EXPECT_EQ(info.st_nlink, 1u);
}

// Each attempt has leave to replace, so the refusals come from the kind of thing at the name and
// not from the flag.
TEST_F(PosixFileWriterTest, RefusesWhatIsNoRegularFile) {
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"link", ELOOP}, {"dir", EISDIR}, {"fifo", EEXIST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileOutcome outcome = write(c.name, "data", true);
    EXPECT_EQ(outcome.step, FileStep::kCreate);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(outcome.made());
  }
  // The test never makes "target", so its existence would mean that the writer had created it
  // through the link.
  EXPECT_EQ(access(path("target").c_str(), F_OK), -1) << "the link was followed";
  struct stat info;
  ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The fourth argument is true for a directory. Removing a.061 a second time must fail and hand
// back ENOENT through `error`.
TEST_F(PosixFileWriterTest, RemovesFilesAndEmptyDirectories) {
  ASSERT_EQ(write("a.061", "x", false).step, FileStep::kDone);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  int error = 0;
  EXPECT_TRUE(posix_file_writer().remove(directory_, "a.061", false, error));
  EXPECT_TRUE(posix_file_writer().remove(directory_, "dir", true, error));
  EXPECT_FALSE(posix_file_writer().remove(directory_, "a.061", false, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(posix_file_writer().error_text(ENOENT), "No such file or directory");
}

// A thread started while the signals are held back has the workers'
// signals blocked before it runs a step of its own; the starting thread's
// mask is as it was afterwards.
TEST_F(PosixFileWriterTest, AThreadStartedWhileSignalsAreHeldBackBeginsWithThemBlocked) {
  sigset_t before;
  // With a null set the call changes nothing and just reads the current mask.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  sigset_t in_thread;
  sigemptyset(&in_thread);
  {
    // The guard's scope must enclose the thread's start, because a new thread inherits its
    // creator's mask at that moment.
    NewThreadsHeldBack held_back(posix_file_writer());
    std::thread([&in_thread] { pthread_sigmask(SIG_SETMASK, nullptr, &in_thread); }).join();
  }
  for (int held : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGTSTP, SIGUSR1}) {
    EXPECT_EQ(sigismember(&in_thread, held), 1) << "signal " << held << " reaches the thread";
  }
  // A fault raised by the thread's own instruction has to stay deliverable; POSIX leaves the
  // result undefined while it is blocked.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    EXPECT_EQ(sigismember(&in_thread, fault), 0) << "fault " << fault << " is blocked";
  }
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  // sigset_t has no portable comparison, so the masks are compared signal by signal. A number that
  // sigismember() rejects gives -1 on both sides.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number))
        << "signal " << signal_number << " of the starting thread";
  }
}

}  // namespace
}  // namespace platform
