#include "extractor/parallel/ring.h"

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

}  // namespace
}  // namespace kippa
