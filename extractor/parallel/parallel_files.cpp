#include "extractor/parallel/parallel_files.h"

#include <atomic>
#include <cstring>
#include <new>

#include "extractor/archive/block_reader.h"
#include "extractor/decode/memory_left.h"
#include "extractor/naming/dos_time.h"
#include "extractor/naming/landing.h"
#include "extractor/tree/extract.h"
#include "mapfile/map_line.h"

namespace kippa {
namespace {

// Room for the data of the members in flight, and their most. Each
// directory's files go to one worker, so the members in flight must span
// many directories to keep the workers busy; each costs some 500 bytes of
// records while it waits, so that their most keeps the run's memory
// small. Where the archive is a regular file the workers read the
// members' data from it themselves; otherwise (a compressed archive, a
// pipe, a member larger than one read) the data waits in the room, which
// bounds what is in flight: a smaller room keeps too few members in flight
// to keep the workers busy on a compressed archive. Its pages are touched
// only as members use them. Their held text is bounded as well, whatever
// the lengths of their names. docs/speed.md has the measurements behind
// both numbers.
constexpr std::size_t kRoom = 4 << 20;
constexpr std::size_t kMostInFlight = 640;
constexpr std::size_t kMostHeldText = 256 * 1024;
constexpr std::uint64_t kPoolBelow = 1 << 20;
// Descriptors: the pool holds a directory's for each directory that its
// members are in and each directory made while members are in flight, and
// each worker has one file open at a time. What the system leaves beyond
// those open when the pool starts is theirs, less what the one-at-a-time
// run opens (a member's file, the walk's directories, the map's read-back)
// with room to spare; a run left fewer than a handful goes on with one
// thread.
constexpr std::size_t kMainThreadHandles = 16;
constexpr std::size_t kLeastHeldHandles = 4;

// The run whose members are in flight, for abandon_files_in_flight().
std::atomic<ParallelFiles*> in_flight{nullptr};

}  // namespace

ParallelFiles::ParallelFiles(ArchiveReader& reader, Extraction& extraction, HeldOutput& held,
                             platform::FileWriter& writer, int workers)
    : reader_(reader),
      extraction_(extraction),
      held_(held),
      writer_(writer),
      workers_(workers),
      active_(workers > 0),
      dirs_(extraction.file_system, writer) {}

bool ParallelFiles::start_pool() {
  // Started with the first small file, so that a run without one (an
  // archive of large files, a listing) never starts a thread. Without the
  // descriptors that the workers need no thread is started at all.
  const std::size_t spare = extraction_.file_system.spare_handles();
  const std::size_t asked = static_cast<std::size_t>(workers_ > 0 ? workers_ : 0);
  if (spare < kMainThreadHandles + asked + kLeastHeldHandles) {
    settle();
    return false;
  }
  // Memory that the pool cannot have makes the run go on with one thread:
  // while it starts, memory that runs out throws rather than ends the run.
  // The workers' stacks take address space too: once they stand, memory
  // for what the run itself may still take (a member's extension data and
  // sparse map, the held texts) and for what the threads that decode the
  // archive may still take must be there, or the run goes on with one
  // thread rather than run out later.
  const std::new_handler ending = std::set_new_handler(nullptr);
  try {
    pool_ = std::make_unique<FilePool>(writer_, workers_, kRoom, kMostInFlight);
  } catch (const std::bad_alloc&) {
    pool_.reset();
  }
  std::set_new_handler(ending);
  if (!pool_ || !pool_->usable() || !memory_left(kRunHeadroom + decoding_memory(reader_))) {
    pool_.reset();
    settle();
    return false;
  }
  handle_budget_ = spare - kMainThreadHandles - static_cast<std::size_t>(pool_->worker_count());
  in_flight.store(this);
  return true;
}

bool workers_memory_left(const ArchiveReader& reader) {
  return memory_left(kRoom + kThreadStack + kRunHeadroom + reader.source->decoding_memory());
}

void ParallelFiles::deactivate() {
  active_ = false;
  ParallelFiles* self = this;
  in_flight.compare_exchange_strong(self, nullptr);
}

void abandon_files_in_flight() {
  if (ParallelFiles* files = in_flight.exchange(nullptr)) files->abandon();
}

void ParallelFiles::abandon() {
  if (pool_) pool_->abandon_unreleased();
  // The oldest member not committed keeps its directories: the
  // one-at-a-time run that stops there has it in hand.
  dirs_.abandon_made_after(committed_members_.load());
}

bool ParallelFiles::make_room_for_handle() {
  const auto short_of_room = [&] { return dirs_.held() >= handle_budget_ || dirs_.made_full(); };
  if (!short_of_room()) return true;
  if (!commit(Wait::kAll)) return false;
  if (short_of_room()) settle();
  return true;
}

ParallelFiles::~ParallelFiles() {
  deactivate();
  pool_.reset();  // the workers are done with the handles first
  dirs_.close_all();
}

void ParallelFiles::begin_member() {
  if (!active_) return;
  stage_ = Stage::kDone;
  commit(Wait::kNone);
  if (!active_) return;
  members_.push_back().reset();
  held_.begin_member();
  stage_ = Stage::kStarted;
}

bool ParallelFiles::before_walk(const MemberRecord& member, const MemberPlan& plan) {
  if (!active_) return false;

  const std::uint64_t region = block_bytes(member.data_size);
  // A worker reads by offset only data that the one-thread run reads in one
  // call: where that run would meet a failure after writing some chunks of
  // a larger member, the member's data must be read here, chunk by chunk.
  std::uint64_t offset = 0, archive_size = 0;
  platform::Handle archive = platform::kNoHandle;
  const bool from_archive = member.data_size <= static_cast<std::uint64_t>(kBufferSize) &&
                            read_by_offset(reader_, archive, offset, archive_size) &&
                            offset + region <= archive_size;
  const std::uint64_t room = from_archive ? 0 : region;
  const bool to_pool = !member.is_directory && !member.is_link() && !member.is_sparse &&
                       member.data_size < kPoolBelow && room <= kRoom;
  if (!member.is_directory && !to_pool) {
    if (!commit(Wait::kAll)) return false;
  }
  if (to_pool && !pool_ && !start_pool()) return false;
  if (to_pool) {
    // A full window is emptied by a quarter before the main thread goes on,
    // so that it and the workers do not take turns member by member.
    // Held text is bounded too, whatever lengths of names an archive has.
    while ((room_ = pool_->reserve(static_cast<std::size_t>(room))) == nullptr ||
           (held_.text_bytes() > kMostHeldText && pool_->in_flight() > 0)) {
      const std::size_t quarter =
          pool_->in_flight() < kMostInFlight / 4 ? pool_->in_flight() : kMostInFlight / 4;
      pool_->wait_for(pool_->oldest_ticket() + quarter - 1);
      if (!commit(Wait::kOldest)) return false;
    }
    source_ = from_archive ? archive : -1;
    source_offset_ = offset;
  }
  Held& current = members_.back();
  current.kind = to_pool ? Kind::kFile : member.is_directory ? Kind::kWalk : Kind::kText;
  // Members in the same directories share one copy of them.
  if (!directories_ || *directories_ != plan.directories) {
    directories_ = std::make_shared<const std::vector<std::string>>(plan.directories);
  }
  current.directories = directories_;
  // A walk with members before it held, and every file for the pool, mark
  // where the walk begins: a failure there writes the text before it only.
  if (to_pool || members_.size() > 1) held_.mark_walk();
  stage_ = Stage::kWalking;
  return to_pool;
}

bool ParallelFiles::before_make_dir(const std::vector<std::string>& directories,
                                    std::size_t index) {
  if (!active_) return false;
  // A file of the pool's that lands where the directory goes must be made
  // first, or the directory would stand in its way out of archive order.
  std::string& key = landing_key_;
  key.clear();
  for (std::size_t i = 0; i <= index; ++i) {
    if (directories[i] == ".") continue;
    if (!key.empty()) key += '\\';
    append_to_landing_key(key, directories[i]);
  }
  const std::uint64_t landing = landing_hash(key);
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].in_pool && members_[i].landing == landing) {
      if (!commit(Wait::kAll)) return true;
      break;
    }
  }
  // Before the pool starts no member can be undone, and no handle is held.
  if (!pool_) return false;
  if (!make_room_for_handle()) return true;
  if (!active_) return false;
  dirs_.before_make(directories[index], current_index());
  return false;
}

void ParallelFiles::after_make_dir(const std::string&, bool made) {
  if (!active_) return;
  dirs_.after_make(made);
}

bool ParallelFiles::take_file(const MemberRecord& member, const MemberPlan& plan) {
  if (!active_) return false;
  const std::string_view directory(plan.mapped_path.data(), plan.directories_path_size);
  if (!dirs_.holds_last(plan.directory_hash, directory) && (!make_room_for_handle() || !active_)) {
    members_.back().kind = Kind::kText;
    return false;
  }
  const platform::Handle handle =
      dirs_.hold_for_file(plan.directory_hash, directory, current_index());
  if (handle == platform::kNoHandle) {
    members_.back().kind = Kind::kText;
    settle();
    return false;
  }
  Held& current = members_.back();
  current.file = plan.file;
  current.name_length = static_cast<std::uint32_t>(member.name.size());
  current.landing = plan.landing_hash;
  platform::FileOrder& order = current.order;
  order.directory = handle;
  order.name = current.file;
  order.data = data_room();
  order.source = source_;
  order.source_offset = source_offset_;
  order.piece = kBufferSize;
  order.time_word = dos_time_word(member);
  order.date_word = dos_date_word(member);
  stage_ = Stage::kTaken;
  return true;
}

void ParallelFiles::before_listing() {
  if (!active_ || members_.empty()) return;
  held_.mark_listing();
  // A walk that the main thread finished stands: a failure from here on
  // (the member's data cut short) writes the member's text whole.
  if (stage_ == Stage::kWalking) stage_ = Stage::kStarted;
}

DataSink* ParallelFiles::data_sink(DataSink* own_file) {
  if (!file_taken()) return own_file;
  unsigned char* room = data_room();
  if (room != nullptr)
    before_reading(static_cast<std::size_t>(block_bytes(reader_.member.data_size)));
  pool_sink_.start(room);
  return &pool_sink_;
}

void ParallelFiles::PoolSink::write_at(std::uint64_t offset, const unsigned char* bytes,
                                       std::size_t count) {
  if (bytes != room_ + offset) std::memcpy(room_ + offset, bytes, count);
  taken_ = offset + count;
}

void ParallelFiles::finish_member(std::size_t size) {
  if (!active_ || stage_ != Stage::kTaken) return;
  Held& current = members_.back();
  current.order.size = size;
  // The order stays in the member's record, which stays put in members_
  // until the member is committed.
  const std::size_t used = current.order.source >= 0 ? 0 : size;
  // The file's directory chooses its worker.
  current.ticket = pool_->submit(dirs_.latest_key(), current.order, used);
  current.in_pool = true;
  stage_ = Stage::kDone;
  // The next member's end test and header.
  before_reading(2 * kBlockSize);
}

void ParallelFiles::before_reading(std::size_t bytes) {
  if (active_ && pool_ && bytes_ready(reader_) < bytes) pool_->flush();
}

bool ParallelFiles::commit(Wait wait) {
  bool waited = false;
  while (active_ && !members_.empty()) {
    if (members_.size() == 1 && stage_ != Stage::kDone) return true;
    Held& oldest = members_.front();
    // A file whose data could not be read whole is done again, not
    // committed (data_failed()).
    if (oldest.kind == Kind::kFile && !oldest.in_pool) return true;
    if (!oldest.in_pool) {
      commit_oldest(nullptr);
      continue;
    }
    const bool wait_here = wait == Wait::kAll || (wait == Wait::kOldest && !waited);
    std::optional<platform::FileOutcome> outcome = pool_->oldest(wait_here);
    if (!outcome) return true;
    waited = true;
    if (outcome->step == platform::FileStep::kExists) {
      pool_->replace_oldest();
      outcome = pool_->oldest(true);
    }
    if (outcome->step != platform::FileStep::kDone &&
        outcome->step != platform::FileStep::kProtected) {
      go_back_over();
      return false;
    }
    commit_oldest(&*outcome);
  }
  return active_;
}

void ParallelFiles::commit_oldest(const platform::FileOutcome* outcome) {
  // Released before its map line is written: a signal in between finds its
  // file as the member in hand's, never a map line without its file.
  if (members_.front().in_pool) pool_->release_oldest();
  if (outcome != nullptr && outcome->step == platform::FileStep::kProtected) {
    count_skipped_member(extraction_);
    held_.release_skipped(skip_text(oldest_name(), Skip::kMapFile));
  } else {
    held_.release();
  }
  forget_oldest();
  committing_ = true;
  check_writes(extraction_);
  committing_ = false;
}

std::string ParallelFiles::oldest_name() const {
  return std::string(
      mapfile::split_formed_line(held_.oldest_map_text(), members_.front().name_length).name);
}

std::string ParallelFiles::oldest_mapped_path() const {
  return std::string(
      mapfile::split_formed_line(held_.oldest_map_text(), members_.front().name_length).path);
}

void ParallelFiles::forget_oldest() {
  dirs_.forget_through(first_member_);
  members_.pop_front();
  ++first_member_;
  committed_members_.store(first_member_);
}

void ParallelFiles::end_of_run() {
  if (active_) {
    stage_ = Stage::kDone;
    commit(Wait::kAll);
  }
  deactivate();
  held_.pass_all();
  dirs_.close_all();
}

}  // namespace kippa
