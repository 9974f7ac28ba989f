// The directory handles that the parallel files hold while their members
// are in hand: the directory of each file in the pool (an order names its
// directory by handle, whatever the main thread's walk does meanwhile),
// and the parent of each directory that the walk made for a member not
// yet committed, so that the directory can be removed again when that
// member is undone. Main thread only, but for abandon_made_after(), which a
// signal handler that interrupts the main thread may call.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "extractor/parallel/made_dirs.h"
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
  // file: the handle of the member before when its file is in the same
  // directory (`directory`, the directories' part of the mapped path, the
  // names as the file system tells them apart, letters' case too; `key`,
  // the hash of their landing, chooses the worker), a new one otherwise.
  // kNoHandle when it cannot be held.
  platform::Handle hold_for_file(std::uint64_t key, std::string_view directory,
                                 std::uint64_t member);

  // The handles held, and whether the table of directories made is full.
  std::size_t held() const { return dirs_.size() + made_dirs_.size(); }
  bool made_full() const { return made_dirs_.full(); }

  // Whether the next file's directory is the one held last.
  bool holds_last(std::uint64_t key, std::string_view directory) const {
    return !dirs_.empty() && dirs_.back().key == key && dirs_.back().directory == directory;
  }

  // The key of the directory held last, which chooses the worker of its
  // files.
  std::uint64_t latest_key() const { return dirs_.back().key; }

  // Around the walk's making of the directory `name` for member `member`
  // in the current directory: its parent is held while the directory
  // stands. It is taken in before it is made, so that a signal finds it
  // from the moment it may stand.
  void before_make(std::string_view name, std::uint64_t member);
  void after_make(bool made);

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

  // Async-signal-safe: removes the directories made for members after
  // `member`, newest first (a directory made in another is empty by its
  // turn, once the files in it are gone); one that is not empty stays.
  void abandon_made_after(std::uint64_t member) const;

 private:
  struct HeldDir {
    platform::Handle handle;
    std::uint64_t key;
    std::uint64_t last_member;  // the last member whose file lands there
    std::string directory;      // its part of the mapped path
  };

  platform::FileSystem& file_system_;
  platform::FileWriter& writer_;
  std::deque<HeldDir> dirs_;
  MadeDirs made_dirs_;
  platform::Handle parent_ = platform::kNoHandle;  // while a directory is made
};

}  // namespace kippa
