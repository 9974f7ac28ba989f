// memory_left on the POSIX host: it tells what an address-space limit
// leaves, and takes none of it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tests/platform/sanitized.h"

namespace platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// In a child under a limit of 1 GiB of address space: what is left is
// told apart from what is not, a test taken again gives the same answer
// (nothing was kept).
int child() {
  const rlimit space = {1024 * kMiB, 1024 * kMiB};
  if (setrlimit(RLIMIT_AS, &space) != 0) return 10;
  if (!memory_left(0) || !memory_left(64 * kMiB)) return 11;
  if (memory_left(2048 * kMiB)) return 12;
  for (int i = 0; i < 100; ++i) {
    if (!memory_left(512 * kMiB)) return 13;
  }
  return 0;
}

TEST(PosixMemoryLeftTest, TellsWhatALimitLeavesAndTakesNoneOfIt) {
#ifdef KIPPA_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime reserves more than the limit allows";
#endif
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
