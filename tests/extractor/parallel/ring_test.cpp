#include "extractor/parallel/ring.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// Values go round the ring and through its growth in order, stay where
// they are (a reference taken before growing still reads its value), and
// a reused slot comes back as it was left, its memory with it.
TEST(RingTest, KeepsOrderPlaceAndMemoryThroughWrapAndGrowth) {
  Ring<std::string> ring;
  std::vector<std::string> model;
  std::uint64_t next = 0;
  auto push = [&] {
    std::string& slot = ring.push_back();
    slot.assign(40, static_cast<char>('a' + next % 26));  // past the inline buffer
    model.push_back(slot);
    ++next;
  };
  for (int i = 0; i < 10; ++i) push();
  for (int i = 0; i < 7; ++i) {
    ring.pop_front();
    model.erase(model.begin());
  }
  const std::string& held = ring.front();
  const char* held_bytes = held.data();
  for (int i = 0; i < 30; ++i) push();  // wraps round the first 16 slots, then grows
  EXPECT_EQ(&held, &ring.front());
  EXPECT_EQ(held.data(), held_bytes);
  ASSERT_EQ(ring.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(ring[i], model[i]) << i;

  ring.keep_first(5);
  ring.pop_back();
  model.resize(4);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.back(), model.back());
  // The slot after the last is handed out as it was left.
  const std::string left = ring[4 - 1];
  ring.pop_back();
  EXPECT_EQ(ring.push_back(), left);

  while (!ring.empty()) ring.pop_front();
  EXPECT_EQ(ring.size(), 0u);
}

TEST(RingPlaceTest, AfterTheNewestOrAtTheStartOrNowhere) {
  struct Case {
    const char* name;
    std::size_t head, tail;
    bool wrapped;
    std::size_t length;
    std::optional<std::size_t> want;
  } cases[] = {
      {"after the newest", 10, 40, false, 30, 40},
      {"to the end exactly", 10, 40, false, 60, 40},
      {"past the end, and the oldest too near the start", 10, 40, false, 61, std::nullopt},
      {"at the start before the oldest", 70, 90, false, 70, 0},
      {"neither at the end nor at the start", 70, 90, false, 71, std::nullopt},
      {"wrapped: between the newest and the oldest", 50, 20, true, 30, 20},
      {"wrapped: no room", 50, 20, true, 31, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ring_place(100, c.head, c.tail, c.wrapped, c.length), c.want);
  }
}

}  // namespace
}  // namespace kippa
