/*
 * Keeps two queues of open directory handles in member order: directories that files are written
 * into, and parents of directories newly made. Committing a member closes handles from the front,
 * while undoing members removes directories from the back, so children go before their parents.
 */
#include "extractor/parallel/held_dirs.h"

namespace kippa {

platform::Handle HeldDirectories::hold_for_file(std::uint64_t key, std::string_view directory,
                                                std::uint64_t member) {
  // The directory of the member before is this one when their mapped
  // directories are the same names, not only their hashes or landings
  // (which fold letters' case, as the DOS file system does, not this one).
  if (!holds_last(key, directory)) {
    const platform::Handle handle = file_system_.hold_current_dir();
    if (handle == platform::kNoHandle) return platform::kNoHandle;
    dirs_.push_back({handle, key, member, std::string(directory)});
  }
  // Raised on each reuse, so that with files 3 and 4 in one directory, forget_through(3) does not
  // close the handle file 4 needs.
  dirs_.back().last_member = member;
  return dirs_.back().handle;
}

void HeldDirectories::before_make(std::string_view name, std::uint64_t member) {
  parent_ = file_system_.hold_current_dir();
  // If the table refuses the entry, parent_ is cleared and after_make() has nothing to settle.
  if (parent_ != platform::kNoHandle && !made_dirs_.push_back(parent_, name, member)) {
    file_system_.close(parent_);
    parent_ = platform::kNoHandle;
  }
}

// Must follow before_make(). On success the handle passes to the table entry, which closes it
// later.
void HeldDirectories::after_make(bool made) {
  if (parent_ == platform::kNoHandle) return;
  if (!made) {
    // The entry goes before its handle is closed, so a signal between the two steps finds no
    // closed parent here.
    made_dirs_.pop_back();
    file_system_.close(parent_);
  }
  parent_ = platform::kNoHandle;
}

void HeldDirectories::forget_through(std::uint64_t member) {
  while (!made_dirs_.empty() && made_dirs_.front().member <= member) {
    file_system_.close(made_dirs_.front().parent);
    made_dirs_.pop_front();
  }
  // With last members 4, 7 and 9, committing 7 closes the first two; committing 9 still keeps the
  // third.
  while (dirs_.size() > 1 && dirs_.front().last_member <= member) {
    file_system_.close(dirs_.front().handle);
    dirs_.pop_front();
  }
}

void HeldDirectories::remove_made_from(std::uint64_t first) {
  for (const HeldDir& dir : dirs_) file_system_.close(dir.handle);
  dirs_.clear();
  while (!made_dirs_.empty() && made_dirs_.back().member >= first) {
    int error = 0;
    writer_.remove(made_dirs_.back().parent, made_dirs_.back().name, true, error);
    file_system_.close(made_dirs_.back().parent);
    made_dirs_.pop_back();
  }
}

void HeldDirectories::close_all() {
  for (const HeldDir& dir : dirs_) file_system_.close(dir.handle);
  dirs_.clear();
  for (std::size_t i = 0; i < made_dirs_.size(); ++i) file_system_.close(made_dirs_[i].parent);
  made_dirs_.clear();
}

// Leaves the table and its handles as they are, since the interrupted main thread may be in the
// middle of using them.
void HeldDirectories::abandon_made_after(std::uint64_t member) const {
  for (std::size_t i = made_dirs_.size(); i-- > 0;) {
    const MadeDirs::Dir& dir = made_dirs_[i];
    if (dir.member <= member) continue;
    int error = 0;
    writer_.remove(dir.parent, dir.name, true, error);
  }
}

}  // namespace kippa
