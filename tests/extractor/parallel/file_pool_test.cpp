/*
 * Drives FilePool against a file writer that works in memory, with real worker threads. run_pool
 * plays the main thread: it reserves room, copies a member in, submits the order and takes
 * outcomes back from the oldest on, so that results come in archive order however the workers
 * finish. The tests then read the writer's records to check contents, which thread served which
 * directory, replacement of names met twice, and the clean-up after a failure. The last test calls
 * the pool directly to check how room is handed out.
 */
#include "extractor/parallel/file_pool.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/extractor/parallel/fake_file_writer.h"

namespace kippa {
namespace {

using kippa_test::FakeFileWriter;
using platform::FileOutcome;
using platform::FileStep;

struct Member {
  platform::DirHandle directory;
  std::string name;
  std::string bytes;
  std::uint16_t time_word = 0;
};

// Hands `members` to the pool as the main thread does: each one's name and
// bytes into reserved room, the oldest taken back whenever room runs out,
// kExists answered by replacing. Stops at the first failure in archive
// order, after removing the files of the members that came after it.
// Returns the outcomes in archive order, the failure's last. Tells in
// `in_flight_with` of each member the newest member before it in the same
// directory that was still in flight when it was handed over, -1 if none.
std::vector<FileOutcome> run_pool(FilePool& pool, const std::vector<Member>& members,
                                  std::size_t* most_in_flight = nullptr,
                                  std::vector<int>* in_flight_with = nullptr) {
  std::vector<FileOutcome> outcomes;
  // Adding to the end of a deque leaves references to its elements valid. A vector would move its
  // orders when it grows, while workers may still be using them.
  std::deque<platform::FileOrder> orders;
  // Returns false in two cases: the oldest is not finished yet and `wait` is false, or it failed.
  // Callers that do not wait tell them apart by the last outcome.
  auto take_oldest = [&](bool wait) {
    std::optional<FileOutcome> outcome = pool.oldest(wait);
    if (!outcome) return false;
    // Orders go out without leave to replace, so a name that is taken comes back as kExists.
    // Replacing only when the member is the oldest lets the last one in archive order win.
    if (outcome->step == FileStep::kExists) {
      pool.replace_oldest();
      outcome = pool.oldest(true);
    }
    outcomes.push_back(*outcome);
    if (outcome->step != FileStep::kDone) {
      const std::uint64_t failed = pool.oldest_ticket();
      // Workers may still be making later members' files. Without this wait one could appear after
      // the removal, and the orders would go out of scope while in use.
      pool.wait_all();
      // Starting one past the failed ticket leaves the failing member's own file alone. That
      // member is not released either, so it stays in flight.
      EXPECT_EQ(pool.remove_made_from(failed + 1), 0);
      return false;
    }
    pool.release_oldest();
    return true;
  };
  for (const Member& member : members) {
    const std::size_t bytes = member.name.size() + member.bytes.size();
    unsigned char* room;
    // Each round frees the oldest member's room. A member larger than the whole buffer would never
    // fit, so the tests must keep theirs below it.
    while ((room = pool.reserve(bytes)) == nullptr) {
      if (!take_oldest(true)) return outcomes;
    }
    std::memcpy(room, member.name.data(), member.name.size());
    std::memcpy(room + member.name.size(), member.bytes.data(), member.bytes.size());
    platform::FileOrder& order = orders.emplace_back();  // stays put while in flight
    order.directory = member.directory;
    // Name and data both point into the reserved room, so they hold only until the member is
    // released.
    order.name = std::string_view(reinterpret_cast<const char*>(room), member.name.size());
    order.data = room + member.name.size();
    order.size = member.bytes.size();
    // Makes the writer take larger members in several pieces: 2899 bytes go as 1000, 1000 and 899.
    order.piece = 1000;
    order.time_word = member.time_word;
    order.date_word = 33;
    if (in_flight_with) {
      int with = -1;
      // Each outcome stands for a released member, so outcomes.size() is the index of the oldest
      // one in flight. With 5 orders and 2 outcomes, j takes 3 and then 2, leaving out the new
      // member itself at 4.
      for (std::size_t j = orders.size() - 1; j-- > outcomes.size();) {
        if (members[j].directory == member.directory) {
          with = static_cast<int>(j);
          break;
        }
      }
      in_flight_with->push_back(with);
    }
    pool.submit(static_cast<std::uint64_t>(member.directory), order, bytes);
    if (most_in_flight && pool.in_flight() > *most_in_flight) *most_in_flight = pool.in_flight();
    // Takes whatever has finished without waiting, so the loop also ends when the oldest is still
    // being written.
    while (pool.in_flight() > 0 && take_oldest(false)) {
    }
    if (!outcomes.empty() && outcomes.back().step != FileStep::kDone) return outcomes;
  }
  while (pool.in_flight() > 0 && take_oldest(true)) {
  }
  return outcomes;
}

const FakeFileWriter::Entry& entry(FakeFileWriter& writer, platform::DirHandle directory,
                                   const std::string& name) {
  // A name that is missing is added as an empty, undated file, so the number of entries must be
  // checked before this is called.
  return writer.entries[FakeFileWriter::Key(directory, name)];
}

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  // Neighbouring seeds differ in every byte, so bytes taken from the next member's room would
  // show. Seed 3 starts 21, 52, 83.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return bytes;
}

TEST(FilePoolTest, EveryFileMadeAsOrderedWhateverTheLayout) {
  struct Case {
    const char* label;
    int directories;
    int members;
    int workers;
    std::size_t buffer;
    std::size_t max_in_flight;
  } cases[] = {
      {"one directory", 1, 1500, 4, 64 * 1024, 800},
      {"few directories", 3, 1500, 8, 16 * 1024, 400},
      {"many directories", 600, 1500, 12, 8 * 1024, 800},
      {"one worker", 40, 600, 1, 4 * 1024, 100},
      {"tiny buffer", 7, 400, 3, 3000, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the pool so that it is destroyed after it, since the pool's workers call it.
    FakeFileWriter writer;
    writer.delay_us = 20;
    FilePool pool(writer, c.workers, c.buffer, c.max_in_flight);
    ASSERT_EQ(pool.worker_count(), c.workers);
    std::vector<Member> members;
    // Contents stay below 2900 bytes. In the 3000-byte buffer the longest member possible takes
    // 2899 plus 4 for its name, so it fits once the buffer is empty.
    for (int i = 0; i < c.members; ++i) {
      members.push_back({i * 7 % c.directories, "f" + std::to_string(i),
                         pattern(static_cast<std::size_t>(i * 37 % 2900), i),
                         static_cast<std::uint16_t>(i)});
    }
    std::size_t most_in_flight = 0;
    std::vector<int> in_flight_with;
    std::vector<FileOutcome> outcomes = run_pool(pool, members, &most_in_flight, &in_flight_with);
    ASSERT_EQ(outcomes.size(), members.size());
    for (const FileOutcome& outcome : outcomes) EXPECT_EQ(outcome.step, FileStep::kDone);
    EXPECT_LE(most_in_flight, c.max_in_flight);
    ASSERT_EQ(writer.entries.size(), members.size());
    for (const Member& member : members) {
      const FakeFileWriter::Entry& file = entry(writer, member.directory, member.name);
      EXPECT_EQ(file.bytes, member.bytes) << member.name;
      EXPECT_TRUE(file.dated) << member.name;
      EXPECT_EQ(file.time_word, member.time_word) << member.name;
    }
    // A directory keeps its worker while members of it are in flight.
    for (std::size_t i = 0; i < members.size(); ++i) {
      // With none of its members in flight a directory may move to another worker, so such pairs
      // say nothing.
      if (in_flight_with[i] < 0) continue;
      const Member& before = members[static_cast<std::size_t>(in_flight_with[i])];
      EXPECT_EQ(writer.thread_of[FakeFileWriter::Key(members[i].directory, members[i].name)],
                writer.thread_of[FakeFileWriter::Key(before.directory, before.name)])
          << members[i].name << " and " << before.name;
    }
    EXPECT_EQ(writer.workers_begun, c.workers);
  }
}

TEST(FilePoolTest, DirectoriesInFlightAtOnceGoToDifferentWorkers) {
  // Whatever their keys: 0, 2 and 4 are one worker's by their remainder.
  FakeFileWriter writer;
  // Slows the writes so that the directories are in flight together; a directory that had already
  // emptied could share a worker.
  writer.delay_us = 200;
  FilePool pool(writer, 2, 64 * 1024, 800);
  std::vector<Member> members;
  for (int directory : {0, 2, 4}) {
    for (int i = 0; i < 40; ++i) members.push_back({directory, "f" + std::to_string(i), "x"});
  }
  std::vector<FileOutcome> outcomes = run_pool(pool, members);
  ASSERT_EQ(outcomes.size(), members.size());
  ASSERT_EQ(writer.threads_by_directory[0].size(), 1u);
  ASSERT_EQ(writer.threads_by_directory[2].size(), 1u);
  EXPECT_NE(*writer.threads_by_directory[0].begin(), *writer.threads_by_directory[2].begin());
}

TEST(FilePoolTest, NamesMetAgainAreReplacedInArchiveOrder) {
  FakeFileWriter writer;
  writer.plant(1, "old", FakeFileWriter::Kind::kFile, "planted");
  FilePool pool(writer, 4, 4096, 800);
  // The second and third "a" of directory 1 can both meet the first and come back as kExists. They
  // are then replaced in turn, which leaves "third".
  std::vector<Member> members = {
      {1, "a", "first"},  {2, "a", "other directory"}, {1, "b", "b"},
      {1, "a", "second"}, {1, "old", "new"},           {1, "a", "third"},
  };
  std::vector<FileOutcome> outcomes = run_pool(pool, members);
  ASSERT_EQ(outcomes.size(), members.size());
  for (const FileOutcome& outcome : outcomes) EXPECT_EQ(outcome.step, FileStep::kDone);
  EXPECT_EQ(entry(writer, 1, "a").bytes, "third");
  EXPECT_EQ(entry(writer, 2, "a").bytes, "other directory");
  EXPECT_EQ(entry(writer, 1, "old").bytes, "new");
}

TEST(FilePoolTest, WhatStandsAtTheNameAndIsNoFileIsRefused) {
  FakeFileWriter writer;
  writer.plant(1, "dir", FakeFileWriter::Kind::kDirectory);
  writer.plant(1, "link", FakeFileWriter::Kind::kLink, "target");
  for (const char* name : {"dir", "link"}) {
    SCOPED_TRACE(name);
    FilePool pool(writer, 2, 4096, 800);
    // The planted entry first gives kExists, and the attempt to replace it gives the refusal. In
    // the second round "x" still stands from the first and is replaced, so its outcome is kDone
    // again.
    std::vector<FileOutcome> outcomes = run_pool(pool, {{1, "x", "x"}, {1, name, "data"}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].step, FileStep::kCreate);
    EXPECT_EQ(outcomes[1].error, std::string(name) == "dir" ? EISDIR : ELOOP);
    // An entry that had vanished would be added again as kFile, so this fails for that too.
    EXPECT_NE(entry(writer, 1, name).kind, FakeFileWriter::Kind::kFile);
  }
}

// Members in many directories whose workers run ahead of the one that
// fails: whatever the timing, the files left are those of the members
// before the failure (and the failing one's own, where it was made).
TEST(FilePoolTest, FirstFailureInArchiveOrderLeavesOnlyTheFilesBeforeIt) {
  struct Case {
    FileStep step;
    bool failing_file_stays;
  } cases[] = {
      {FileStep::kCreate, false},
      {FileStep::kWrite, true},
      {FileStep::kTime, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    FakeFileWriter writer;
    writer.delay_us = 30;
    writer.failures["bad"] = {c.step, EACCES};
    FilePool pool(writer, 6, 8 * 1024, 400);
    std::vector<Member> members;
    // The failing member needs contents, as the writer reports a failed write only when there are
    // bytes to write: 700 % 300 gives it 100. With 400 in flight at most, later members can
    // already be made when it fails.
    const int failing = 700;
    for (int i = 0; i < 1200; ++i) {
      members.push_back({i % 13, i == failing ? "bad" : "f" + std::to_string(i),
                         pattern(static_cast<std::size_t>(i % 300), i)});
    }
    std::vector<FileOutcome> outcomes = run_pool(pool, members);
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(failing + 1));
    EXPECT_EQ(outcomes.back().step, c.step);
    EXPECT_EQ(outcomes.back().error, EACCES);
    EXPECT_EQ(outcomes.back().made(), c.failing_file_stays);
    // Members 0 to 699 make 700 files, and the failing one adds its own where it was created
    // before the failing step.
    std::size_t expected = failing + (c.failing_file_stays ? 1 : 0);
    EXPECT_EQ(writer.entries.size(), expected);
    for (int i = 0; i < failing; ++i) {
      EXPECT_EQ(writer.entries.count(FakeFileWriter::Key(members[i].directory, members[i].name)),
                1u)
          << i;
    }
    // Only the failing member is left, which run_pool does not release.
    EXPECT_EQ(pool.in_flight(), 1u);
  }
}

TEST(FilePoolTest, RoomIsBoundedByBytesAndByCount) {
  FakeFileWriter writer;
  FilePool pool(writer, 1, 1000, 3);
  std::deque<platform::FileOrder> orders;
  auto submit = [&](unsigned char* room, std::size_t bytes, const char* name) {
    std::memcpy(room, name, 1);
    platform::FileOrder& order = orders.emplace_back();
    order.directory = 1;
    order.name = std::string_view(reinterpret_cast<const char*>(room), 1);
    pool.submit(1, order, bytes);
  };
  EXPECT_EQ(pool.reserve(1001), nullptr);
  unsigned char* first = pool.reserve(600);
  ASSERT_NE(first, nullptr);
  submit(first, 600, "a");
  EXPECT_EQ(pool.reserve(600), nullptr) << "600 bytes more do not fit 1000";
  // The refused request took nothing, so the 400 bytes after the first member are still to be had.
  unsigned char* second = pool.reserve(400);
  ASSERT_EQ(second, first + 600);
  // Submitting 300 of the 400 reserved bytes gives the other 100 back, so the third member starts
  // at 600 + 300 = 900.
  submit(second, 300, "b");
  unsigned char* third = pool.reserve(100);
  ASSERT_EQ(third, first + 900);
  submit(third, 100, "c");
  EXPECT_EQ(pool.reserve(1), nullptr) << "three members are the most in flight";
  ASSERT_TRUE(pool.oldest(true));
  pool.release_oldest();
  // The first 600 bytes are free again; the newest end at the buffer's end.
  EXPECT_EQ(pool.reserve(600), first);
  EXPECT_EQ(pool.reserve(601), nullptr);
  // The orders are declared after the pool and so destroyed before it; the worker must be done
  // with them by then.
  pool.wait_all();
}

}  // namespace
}  // namespace kippa
