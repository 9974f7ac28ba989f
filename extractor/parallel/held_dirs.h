// The directory handles that the parallel files hold while their members
// are in hand: the directory of each file in the pool (an order names its
// directory by handle, whatever the main thread's walk does meanwhile),
// and the parent of each directory that the walk made for a member not
// yet committed, so that the directory can be removed again when that
// member is undone. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/file_writer.h"

namespace kippa {

class HeldDirectories {
 public:
  HeldDirectories(platform::FileSystem& file_system, platform::FileWriter& writer)
      : file_system_(file_system), writer_(writer) {}
  ~HeldDirectories() { close_all(); }

  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;

  // The current directory, held as the directory of member `member`'s
  // file: the handle of the member before when its file lands in the same
  // directory (`landing`, the directories' part of the landing, and its
  // hash `key`), a new one otherwise. kNoHandle when it cannot be held.
  platform::Handle hold_for_file(std::uint64_t key, std::string_view landing, std::uint64_t member);

  // The key of the directory held last, which chooses the worker of its
  // files.
  std::uint64_t latest_key() const { return dirs_.back().key; }

  // Around the walk's making of a directory for member `member` in the
  // current directory: its parent is held while the directory stands.
  void before_make();
  void after_make(const std::string& name, bool made, std::uint64_t member);

  // Member `member` is committed: what only members up to it needed is
  // let go. The directory held last stays, for the next member's file.
  void forget_through(std::uint64_t member);

  // Lets the files' directories go (the pool is done with them; a handle
  // left open would keep a removed directory's inode taken) and removes the
  // directories made for members from `first` on, newest first. A removal
  // that fails is let be: nothing better can be done in the middle of a
  // failure, and what stays is at worst an empty directory that the
  // one-at-a-time run would not have made yet.
  void remove_made_from(std::uint64_t first);

  void close_all();

 private:
  struct HeldDir {
    platform::Handle handle;
    std::uint64_t key;
    std::uint64_t last_member;  // the last member whose file lands there
    std::string landing;        // its part of a landing, as MemberPlan has it
  };
  struct MadeDir {
    platform::Handle parent;
    std::string name;
    std::uint64_t member;
  };

  platform::FileSystem& file_system_;
  platform::FileWriter& writer_;
  std::deque<HeldDir> dirs_;
  std::deque<MadeDir> made_dirs_;
  platform::Handle parent_ = platform::kNoHandle;  // while a directory is made
};

}  // namespace kippa
