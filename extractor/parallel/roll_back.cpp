// The parallel files' way back: members undone after a failure and done
// again one at a time, as the one-at-a-time run does them.
#include "extractor/parallel/parallel_files.h"

#include "extractor/failures.h"
#include "extractor/tree/extract.h"
#include "extractor/tree/file_failures.h"

namespace kippa {

void ParallelFiles::roll_back_after(std::size_t keep) {
  if (!pool_) return;
  pool_->wait_all();
  for (std::size_t i = keep; i < members_.size(); ++i) {
    if (members_[i].in_pool) {
      // A file that cannot be removed is let be, as are the directories
      // below (held_dirs.h): in the middle of a failure nothing better can
      // be done, and what stays is a file that the members after the
      // failure would have made.
      pool_->remove_made_from(members_[i].ticket);
      break;
    }
  }
  dirs_.remove_made_from(first_member_ + keep);
  held_.drop_after(keep);
  members_.keep_first(keep);
}

void ParallelFiles::release_current() {
  if (members_.empty() || held_.records() == 0) return;
  if (stage_ == Stage::kStarted) {
    held_.release();
  } else if (stage_ == Stage::kWalking) {
    held_.release_until_mark();
  }
}

void ParallelFiles::go_back_over() {
  // The oldest file failed. Its own file, if one was made, goes too: doing
  // the member again makes it anew.
  pool_->wait_all();
  pool_->remove_made_from(members_.front().ticket);
  dirs_.remove_made_from(first_member_ + 1);
  for (std::size_t i = 0; i < members_.size(); ++i) members_[i].in_pool = false;
  deactivate();
  going_back_ = true;
  held_.pass_all();
  // The members done in full are done again; the current one, if it is in
  // hand, goes on from where it stands.
  const bool current_in_hand = stage_ != Stage::kDone;
  while (members_.size() > (current_in_hand ? 1u : 0u)) {
    redo_oldest();
    members_.pop_front();
    ++first_member_;
  }
  release_current();
  going_back_ = false;
}

void ParallelFiles::redo_oldest() {
  Held& member = members_.front();
  if (member.kind == Kind::kText) {
    held_.release();
    check_writes(extraction_);
    return;
  }
  held_.release_until_mark();
  forget_walk(extraction_);
  walk_to(extraction_, *this, *member.directories);
  if (member.kind != Kind::kFile) {
    held_.release();
    check_writes(extraction_);
    return;
  }
  // Made here by the writer that the workers use, whose rules are the main
  // thread's own, with the failures of the one-at-a-time run.
  const std::string name = oldest_name();
  const std::string mapped_path = oldest_mapped_path();
  platform::FileSystem& file_system = extraction_.file_system;
  const platform::Handle directory = file_system.hold_current_dir();
  if (directory == platform::kNoHandle) {
    fail_system(extraction_.failures, failure_status(Failure::kHoldDirectory));
  }
  platform::FileOrder order = member.order;
  order.directory = directory;
  order.replace = true;
  order.dated = !member.cut_short;
  const platform::FileOutcome outcome = writer_.write_file(order);
  file_system.close(directory);
  switch (outcome.step) {
    case platform::FileStep::kProtected:
      count_skipped_member(extraction_);
      held_.release_skipped(skip_text(name, Skip::kMapFile));
      check_writes(extraction_);
      return;
    case platform::FileStep::kExists:
    case platform::FileStep::kCreate:
      fail_file(extraction_.failures, outcome.step, name, mapped_path, outcome.error);
    default: break;
  }
  held_.release();
  switch (outcome.step) {
    case platform::FileStep::kWrite:
    case platform::FileStep::kShort:
    case platform::FileStep::kTime:
      fail_file(extraction_.failures, outcome.step, name, mapped_path, outcome.error);
    default: break;
  }
  if (!member.cut_short) check_writes(extraction_);
}

void ParallelFiles::data_failed(std::size_t kept) {
  if (!active_) return;
  members_.back().order.size = kept;
  members_.back().cut_short = true;
  stage_ = Stage::kDone;
  // Every member before it committed, or gone over again, this one with
  // them.
  if (!commit(Wait::kAll)) return;
  deactivate();
  going_back_ = true;
  held_.pass_all();
  redo_oldest();
  members_.pop_front();
  ++first_member_;
  going_back_ = false;
}

bool ParallelFiles::settle() {
  if (!active_ || going_back_) return false;
  if (!commit(Wait::kAll)) return true;
  deactivate();
  held_.pass_all();
  release_current();
  // The one-at-a-time run has the descriptors back.
  dirs_.close_all();
  return false;
}

void ParallelFiles::before_failure() {
  if (going_back_) return;
  if (committing_) {
    // The member just committed failed its writes: the run ends there, and
    // nothing of the members after it stays.
    committing_ = false;
    deactivate();
    roll_back_after(0);
    held_.pass_all();
    return;
  }
  if (!active_) return;
  if (!extraction_.failures.keyboard.abort_requested()) {
    settle();
    return;
  }
  // No going back after a second interrupt, whose reads and writes fail:
  // the files made in order stay, with their texts, and the rest goes.
  if (pool_) pool_->wait_all();
  while (!members_.empty() && !(members_.size() == 1 && stage_ != Stage::kDone)) {
    Held& oldest = members_.front();
    if (oldest.kind == Kind::kFile && !oldest.in_pool) break;
    if (oldest.in_pool && pool_->outcome(oldest.ticket).step != platform::FileStep::kDone) break;
    held_.release();
    if (oldest.in_pool) pool_->release_oldest();
    forget_oldest();
  }
  deactivate();
  if (members_.size() == 1 && stage_ != Stage::kDone) {
    held_.pass_all();
    release_current();
  } else {
    roll_back_after(0);
    held_.pass_all();
  }
}

}  // namespace kippa
