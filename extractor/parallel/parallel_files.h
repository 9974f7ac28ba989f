// Extraction over several threads: the files of small members are made by
// the file pool's workers while the main thread reads on, with exactly the
// results of the one-at-a-time run.
//
// The main thread still reads, decodes, maps names, makes the directories
// in order, checks collisions and writes every text; a small member's file
// goes to the pool as an order (its directory's handle, its mapped name, its
// bytes, its time), and the member's text waits in the held output until
// its file is made. Large members and links are made by the main thread
// once the workers have drained; a directory is made once the file of the
// same name that is in the pool, if any, is made.
//
// Members are committed in archive order: the oldest member's text is
// written once its file is made. When the oldest file failed, the workers
// drain, the files and directories made for later members are removed
// again, and the run goes back over the members in hand one at a time, as
// if it had never run ahead (which also tells a failure that only the run
// ahead caused, such as a disk filled by later members, from a real one);
// from there on it runs with one thread. The main thread's own failures
// first settle the members before them in the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/parallel/file_pool.h"
#include "extractor/parallel/held_dirs.h"
#include "extractor/parallel/held_output.h"
#include "extractor/parallel/ring.h"
#include "extractor/tree/extraction.h"
#include "extractor/tree/member_files.h"
#include "platform/disk.h"
#include "platform/file_writer.h"

namespace kippa {

// For a handler of a signal (or of memory that runs out) that ends the
// process while members are in flight, async-signal-safe: the files made
// for members whose map lines are not written yet are removed, and the
// directories made for them but for the oldest, so that the tree is what
// the one-at-a-time run leaves where it stops: every file and directory
// with its map line but the member's in hand. The run with workers must
// not go on after it.
void abandon_files_in_flight();

// Whether the least that the workers take once they start (the pool's
// room and one worker's stack) can be had now, beside what the run itself
// and the threads that decode the archive may still take. Tested before
// anything of the workers is made: a run that cannot have them then makes
// nothing of theirs and runs as the one-thread run does, under any limit.
bool workers_memory_left(const ArchiveReader& reader);

// The member files of a run with workers, over the run's reader and
// extraction; every text of the run passes through `held`.
class ParallelFiles final : public MemberFiles {
 public:
  ParallelFiles(ArchiveReader& reader, Extraction& extraction, HeldOutput& held,
                platform::FileWriter& writer, int workers);
  ~ParallelFiles() override;

  ParallelFiles(const ParallelFiles&) = delete;
  ParallelFiles& operator=(const ParallelFiles&) = delete;

  // False once the run goes on with one thread: from the start when no
  // worker could be had, and once a failure has been settled.
  bool active() const { return active_; }

  // The member loop's steps (member_files.h), in the order it takes them.

  // Commits what is done.
  void begin_member() override;

  // Returns whether the member's file goes to the pool; when not, the main
  // thread makes it, all files before it being made.
  bool before_walk(const MemberRecord& member, const MemberPlan& plan) override;

  bool before_make_dir(const std::vector<std::string>& directories, std::size_t index) override;
  void after_make_dir(const std::string& name, bool made) override;

  // Takes the file of the member that before_walk() gave to the pool. False
  // when the pool cannot take it after all (its directory cannot be held):
  // the main thread then makes it, with one thread from here on.
  bool take_file(const MemberRecord& member, const MemberPlan& plan) override;

  // The member's walk, if the main thread made it, stands.
  void before_listing() override;

  // A taken file's data region goes into the pool's room, or is passed
  // over where the worker reads it from the archive itself.
  DataSink* data_sink(DataSink* own_file) override;

  // Hands a taken file to its worker.
  void finish_member(std::size_t size) override;

  // Goes on with one thread from here on.
  bool settle() override;

  void before_failure() override;
  void end_of_run() override;

  // What abandon_files_in_flight() does for this run.
  void abandon();

 private:
  // While a taken file's data region is read: where it goes (room for the
  // whole region), or null when the worker reads the data from the archive
  // itself and the region is only to be passed over.
  bool file_taken() const { return stage_ == Stage::kTaken; }
  unsigned char* data_room() { return source_ >= 0 ? nullptr : room_; }

  // The data region of a taken file in the pool's room: the archive's
  // reading reads it straight there. Where the worker reads the data from
  // the archive itself, the sink takes no bytes and the region is only
  // passed over; it was in the archive when the member was taken. When the
  // archive fails or ends inside the region, the file is made with what
  // was handed over (data_failed()) before the failure is reported.
  class PoolSink final : public DataSink {
   public:
    explicit PoolSink(ParallelFiles& files) : files_(files) {}
    void start(unsigned char* room) {
      room_ = room;
      taken_ = 0;
    }
    void write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count) override;
    void set_size(std::uint64_t) override {}  // no sparse member is taken
    unsigned char* room_at(std::uint64_t offset, std::size_t) override { return room_ + offset; }
    bool takes_bytes() const override { return room_ != nullptr; }
    void data_cut_short() override { files_.data_failed(static_cast<std::size_t>(taken_)); }

   private:
    ParallelFiles& files_;
    unsigned char* room_ = nullptr;
    std::uint64_t taken_ = 0;  // the bytes handed over
  };

  // The data region could not be read whole: `kept` bytes of it are what
  // the one-at-a-time run writes before it reports the failure. Settles
  // the members before, then makes the file with those bytes on the main
  // thread; the caller then reports the failure.
  void data_failed(std::size_t kept);

  // Before the archive is read for `bytes` more: when the read may have to
  // wait on the system (an archive that comes through a pipe may stall),
  // every member waiting in a batch is handed to its worker first, so that
  // no file waits for the archive's next bytes.
  void before_reading(std::size_t bytes);

  enum class Kind { kText, kWalk, kFile };
  enum class Stage { kStarted, kWalking, kTaken, kDone };

  // What the run did for a member that is not committed yet, enough to do
  // it again one at a time.
  struct Held {
    Kind kind = Kind::kText;
    bool in_pool = false;
    std::uint64_t ticket = 0;
    std::uint64_t landing = 0;                                    // hash of where its file lands
    std::shared_ptr<const std::vector<std::string>> directories;  // mapped, to walk
    std::string file;
    // Its name begins its map line, which its record in the held output
    // keeps until the member is committed.
    std::uint32_t name_length = 0;
    // Its file as the pool makes it; its name is `file`. Its data are in
    // the pool's buffer, or read by the worker from the archive itself
    // where that is a regular file.
    platform::FileOrder order;
    // Its data region could not be read whole: its file is left open, as
    // the run that reports that failure next leaves it.
    bool cut_short = false;

    // Back to a new member's record; the strings keep their memory.
    void reset() {
      kind = Kind::kText;
      in_pool = false;
      ticket = landing = 0;
      directories.reset();
      file.clear();
      name_length = 0;
      order = platform::FileOrder();
      cut_short = false;
    }
  };
  std::uint64_t current_index() const { return first_member_ + members_.size() - 1; }

  // Commits the oldest members while their files are made, the current
  // member excepted while it is in hand: those done already, or waiting
  // for the oldest, or for all. When the oldest file failed, goes back over
  // the members in hand; false then.
  enum class Wait { kNone, kOldest, kAll };
  bool commit(Wait wait);
  // Commits the oldest member, whose file (if it has one) is made.
  void commit_oldest(const platform::FileOutcome* outcome);
  void forget_oldest();
  // The oldest member's name, from its map line.
  std::string oldest_name() const;
  std::string oldest_mapped_path() const;  // as its map line has it
  // Removes the files and directories made for the members from the
  // `keep`-th one held on, and drops their texts.
  void roll_back_after(std::size_t keep);
  // Writes the current member's text so far, when it is in hand.
  void release_current();
  // The failure of the oldest member's file: everything after it is
  // undone, and the members in hand are done again one at a time.
  void go_back_over();
  // Does the oldest held member again on the main thread, as the
  // one-at-a-time run does it; may end the run.
  void redo_oldest();
  // Starts the workers; false, with the run gone on with one thread, when
  // none could be had.
  bool start_pool();
  // Before the pool holds one more handle: when those held reach the
  // budget, the members done are committed, which lets theirs go; when
  // that is not enough, the run goes on with one thread. False when the
  // members in hand were gone over again meanwhile.
  bool make_room_for_handle();
  // The run goes on with one thread; nothing is in flight any more.
  void deactivate();

  ArchiveReader& reader_;
  Extraction& extraction_;
  HeldOutput& held_;
  platform::FileWriter& writer_;
  int workers_;
  std::unique_ptr<FilePool> pool_;
  std::size_t handle_budget_ = 0;  // the handles that dirs_ may hold
  bool active_;
  bool going_back_ = false;  // while members are done again
  bool committing_ = false;  // while a committed member's writes are checked
  Stage stage_ = Stage::kDone;

  Ring<Held> members_;  // from the oldest not committed to the current
  std::uint64_t first_member_ = 0;
  std::atomic<std::uint64_t> committed_members_{0};  // first_member_, for abandon()
  HeldDirectories dirs_;

  // Of the current member, from before_walk().
  unsigned char* room_ = nullptr;
  int source_ = -1;
  std::uint64_t source_offset_ = 0;
  std::shared_ptr<const std::vector<std::string>> directories_;  // of the latest member
  PoolSink pool_sink_{*this};
  // The landing key of a directory that the walk makes, kept between
  // members for its memory.
  std::string landing_key_;
};

}  // namespace kippa
