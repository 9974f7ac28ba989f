/*
 * Checks the progress line built from bytes read, archive size, elapsed seconds and member count,
 * including which parts are dropped when size or position is zero.
 */
#include "extractor/progress_text.h"

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(ProgressTextTest, TellsWhatIsKnown) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    platform::ProgressFigures figures;
    std::int32_t members;
    const char* want;
  };
  // In the first row 512 of 1331 MiB in 5 s gives 38% at 102.4 MiB/s, and the other 819 MiB need 8
  // s.
  const Case cases[] = {
      {"a regular file",
       {512 * kMiB, 1331 * kMiB, 5.0},
       1234,
       "kippa: 38% of 1.3 GiB, 512.0 MiB read, 102.4 MiB/s, 0:08 left, 1234 members"},
      // The read position runs ahead of what was taken: never past 100%.
      {"read ahead to the end",
       {2000, 1024, 2.0},
       3,
       "kippa: 100% of 1.0 KiB, 2.0 KiB read, 1000 B/s, 0:00 left, 3 members"},
      {"hours left",
       {kMiB, 4096 * kMiB, 10.0},
       0,
       "kippa: 0% of 4.0 GiB, 1.0 MiB read, 102.4 KiB/s, 11:22:30 left, 0 members"},
      {"a pipe: no size", {3 * kMiB, 0, 1.5}, 77, "kippa: 3.0 MiB read, 2.0 MiB/s, 77 members"},
      {"no position", {0, 0, 61.2}, 5, "kippa: 5 members, 1:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.figures, c.members), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kippa
