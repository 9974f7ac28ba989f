// end_when_memory_runs_out on the POSIX host: memory that runs out on two
// threads at once ends the process once, with one message, after the exit
// hooks have run whole.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/posix.h"
#include "tests/platform/sanitized.h"

namespace platform {
namespace {

void* volatile taken = nullptr;

void slow_hook() {
  usleep(200 * 1000);
  const char done[] = "hook done\n";
  if (::write(STDERR_FILENO, done, sizeof done - 1) < 0) {
    // The test reads what came.
  }
}

// Runs in the child: two threads that ask for more memory than there is
// at the same moment.
[[noreturn]] void run_out_on_two_threads() {
  const rlimit space = {std::size_t{1} << 30, std::size_t{1} << 30};
  setrlimit(RLIMIT_AS, &space);
  at_every_exit(slow_hook);
  end_when_memory_runs_out("Not enough memory\n", 4);
  std::atomic<int> waiting{2};
  const auto ask = [&waiting] {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) {
    }
    // operator new itself, which no compiler leaves out as it may leave
    // out a new expression whose memory is never used.
    taken = ::operator new (std::size_t{2} << 30);
  };
  std::thread first(ask);
  std::thread second(ask);
  first.join();
  second.join();
  _exit(0);
}

TEST(PosixMemoryTest, RunningOutOnTwoThreadsEndsTheProcessOnce) {
#ifdef KIPPA_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
#endif
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    run_out_on_two_threads();
  }
  close(pipe_ends[1]);
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(text, "hook done\nNot enough memory\n");
}

}  // namespace
}  // namespace platform
