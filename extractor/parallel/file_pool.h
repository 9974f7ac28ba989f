// Worker threads that make members' files: create, write, date, close.
//
// The main thread owns the archive, the map and the order of members; it
// hands each small member's file to the pool as a self-contained order (the
// directory's handle, the mapped name, the bytes, the time), and takes the
// outcomes back oldest first, in the order it handed them over. Every
// mapped directory belongs to one worker while any of its members is in
// flight, so two members that land on the same name meet in the same
// worker in archive order. A directory with nothing in flight goes to the
// worker with the least work waiting, so that the directories in flight
// are spread over the workers whatever their keys.
//
// Data wait in one buffer of fixed size, packed by their real size and
// freed oldest first; the members in flight are bounded by it and by a
// count. Workers are handed work in batches, so that waking one costs
// little against the files it makes.
//
// Only the main thread calls the pool. What it shares with a worker is the
// worker's queue (guarded by the worker's mutex) and each member's entry:
// the worker writes the member's outcome into it and then sets its done
// flag, which the main thread reads before the outcome. A member's bytes
// are written before its order is queued and reused only after its outcome
// came back, so no byte is touched by two threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extractor/parallel/ring.h"
#include "mapfile/mapped_name.h"
#include "platform/file_writer.h"

namespace kippa {

class FilePool {
 public:
  // Members handed to a worker at a time.
  static constexpr std::size_t kBatch = 32;

  // Starts up to `workers` threads, as many as the system gives threads
  // and memory for (without the new handler, memory that runs out throws
  // std::bad_alloc, which is taken here). A pool that could start none, or
  // had no buffer, is not usable(); it must then not be given work.
  FilePool(platform::FileWriter& writer, int workers, std::size_t buffer_bytes,
           std::size_t max_in_flight);

  // Stops the workers once they have done what they hold; what is still
  // in a batch not handed over is dropped.
  ~FilePool();

  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;

  bool usable() const { return !workers_.empty(); }
  int worker_count() const { return static_cast<int>(workers_.size()); }
  std::size_t capacity() const { return capacity_; }

  // Room for `bytes` of a member's data (none for a member whose data the
  // worker reads from elsewhere), or nullptr while the members in flight
  // leave none or are as many as allowed (then the oldest must be taken and
  // released first). With nothing in flight, room up to capacity() is
  // always given.
  unsigned char* reserve(std::size_t bytes);

  // Hands over the member's file. The order stays where it is, and as it
  // is but for what replace_oldest() sets, until the member is released;
  // its data lie in the room of the last reserve(), of which the first
  // `used` bytes are kept. Tickets count up from 0 in the order of
  // submit().
  // `directory_key` tells the member's directory: members with the same
  // key go to the same worker while one of them is in flight.
  std::uint64_t submit(std::uint64_t directory_key, platform::FileOrder& order, std::size_t used);

  // Hands every partly filled batch to its worker.
  void flush();

  std::size_t in_flight() const { return entries_.size(); }

  // The ticket of the oldest member in flight; in_flight() must not be 0.
  std::uint64_t oldest_ticket() const { return first_ticket_; }

  // The outcome of the oldest member in flight once its worker has made
  // it; with `wait`, waits for that. nullopt while not made, or when
  // nothing is in flight.
  std::optional<platform::FileOutcome> oldest(bool wait);

  // Frees the oldest member's room in the buffer.
  void release_oldest();

  // Hands the oldest member (whose outcome was kExists) to its worker
  // again, this time replacing what stands at the name. Its worker owns the
  // directory, so no other member there is made meanwhile out of order.
  void replace_oldest();

  // Waits until the workers have made every member in flight.
  void wait_all();

  // Waits until the worker of the member `ticket` in flight has made it.
  void wait_for(std::uint64_t ticket);

  // Of a member in flight, after wait_all(): its order and outcome.
  const platform::FileOrder& order(std::uint64_t ticket) const;
  platform::FileOutcome outcome(std::uint64_t ticket) const;

  // After wait_all(): removes the files that members from `ticket` on
  // made, newest first, and forgets those members: the next submit()
  // gives `ticket` again. A file that has gone already is no failure;
  // another failure stops the removal and is returned as its errno, 0 when
  // none.
  int remove_made_from(std::uint64_t ticket);

  // For a handler of a signal that ends the process, async-signal-safe:
  // stops the workers before their next file, waits for the files they are
  // making, and removes every file made for a member not yet released.
  // The pool makes no file after it.
  void abandon_unreleased();

 private:
  // A member in flight. The entry stays put in entries_ until the member
  // is released; the main thread changes it and its order meanwhile only
  // while the worker does not hold it.
  struct Entry {
    platform::FileOrder* order = nullptr;
    std::uint64_t ticket = 0;
    std::uint64_t directory_key = 0;
    std::size_t worker = 0;
    std::size_t start = 0;  // of its room in the buffer
    std::size_t end = 0;
    platform::FileOutcome outcome;  // the worker's until `done` is set
    std::atomic<bool> done = false;
  };
  struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry*> queue;  // guarded by mutex
    bool stop = false;          // guarded by mutex
    std::vector<Entry*> batch;  // the main thread's, not yet handed over
    std::vector<Entry*> taken;  // the worker's own, what it is working on
    // Files handed to it and files it has made: the difference is the work
    // waiting for it. The first is the main thread's; the second it reads
    // only to choose a worker for a directory.
    std::uint64_t handed = 0;
    alignas(64) std::atomic<std::uint64_t> made = 0;
    std::atomic<bool> busy = false;  // while it makes a file
  };
  // A file made for a member in flight, where abandon_unreleased() finds
  // it: slot ticket % max_in_flight_, taken once `ticket_after` is set
  // (the ticket plus one; 0 while the slot holds none).
  struct MadeFile {
    std::atomic<std::uint64_t> ticket_after = 0;
    platform::DirHandle directory = platform::kNoDir;
    char name[16] = {};
  };
  static_assert(sizeof(MadeFile::name) > mapfile::kLongestMappedName,
                "a made file's name holds the longest mapped name and its NUL");
  // A directory with members in flight: its worker and how many.
  struct Assigned {
    std::size_t worker = 0;
    std::size_t in_flight = 0;
  };

  void work(Worker& worker);
  void note_made(const Entry& entry);
  // The worker of a member in the directory `key`: the directory's own
  // while it has members in flight, else the least busy.
  std::size_t assign(std::uint64_t key);
  // A member of the directory `key` is no longer in flight.
  void unassign(std::uint64_t key);
  void hand_over(Worker& worker);
  // Waits until the member `ticket` in flight is made.
  void wait_done(std::uint64_t ticket);
  Entry& entry(std::uint64_t ticket) { return entries_[ticket - first_ticket_]; }
  const Entry& entry(std::uint64_t ticket) const { return entries_[ticket - first_ticket_]; }

  platform::FileWriter& writer_;
  // Not filled in advance: only the pages that members use are touched.
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t capacity_;
  std::size_t max_in_flight_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<MadeFile[]> made_files_;
  std::atomic<bool> halted_ = false;
  std::atomic<std::uint64_t> released_ = 0;  // first_ticket_, for abandon_unreleased()
  Ring<Entry> entries_;                      // in flight, oldest first
  std::uint64_t first_ticket_ = 0;
  std::size_t reserved_at_ = 0;
  std::size_t last_worker_ = 0;
  std::unordered_map<std::uint64_t, Assigned> assigned_;
  // The directory of the member submitted last, which the next one is in
  // most often; null when it has nothing in flight.
  std::uint64_t last_key_ = 0;
  Assigned* last_assigned_ = nullptr;
  std::size_t next_choice_ = 0;  // where the search for the least busy begins

  // The main thread, waiting for the member `awaited_`, is woken by its
  // worker.
  static constexpr std::uint64_t kNoTicket = ~std::uint64_t{0};
  std::atomic<std::uint64_t> awaited_ = kNoTicket;
  std::mutex made_mutex_;
  std::condition_variable made_ready_;
};

}  // namespace kippa
