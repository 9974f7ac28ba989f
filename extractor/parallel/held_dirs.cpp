#include "extractor/parallel/held_dirs.h"

namespace kippa {

platform::Handle HeldDirectories::hold_for_file(std::uint64_t key, std::string_view landing,
                                                std::uint64_t member) {
  // The directory of the member before is this one when their landings
  // agree, not only their hashes.
  if (dirs_.empty() || dirs_.back().key != key || dirs_.back().landing != landing) {
    const platform::Handle handle = file_system_.hold_current_dir();
    if (handle == platform::kNoHandle) return platform::kNoHandle;
    dirs_.push_back({handle, key, member, std::string(landing)});
  }
  dirs_.back().last_member = member;
  return dirs_.back().handle;
}

void HeldDirectories::before_make() { parent_ = file_system_.hold_current_dir(); }

void HeldDirectories::after_make(const std::string& name, bool made, std::uint64_t member) {
  if (parent_ == platform::kNoHandle) return;
  if (made) {
    made_dirs_.push_back({parent_, name, member});
  } else {
    file_system_.close(parent_);
  }
  parent_ = platform::kNoHandle;
}

void HeldDirectories::forget_through(std::uint64_t member) {
  while (!made_dirs_.empty() && made_dirs_.front().member <= member) {
    file_system_.close(made_dirs_.front().parent);
    made_dirs_.pop_front();
  }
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
  for (const MadeDir& made : made_dirs_) file_system_.close(made.parent);
  made_dirs_.clear();
}

}  // namespace kippa
