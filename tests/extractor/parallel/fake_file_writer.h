// A FileWriter that keeps its files in memory and records, under one
// mutex, what every thread asked of it: the files made and removed, which
// threads worked in each directory, and how many calls ran at once. Tests
// plant entries, make chosen names fail at a chosen step, and give the
// "disk" a size so that writes run out of room.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>

#include "platform/file_writer.h"

namespace kippa_test {

class FakeFileWriter final : public platform::FileWriter {
 public:
  enum class Kind { kFile, kDirectory, kLink };
  struct Entry {
    Kind kind = Kind::kFile;
    std::string bytes;
    std::uint16_t time_word = 0;
    std::uint16_t date_word = 0;
    bool dated = false;
  };
  using Key = std::pair<platform::DirHandle, std::string>;

  // A name whose call fails at `step` with `error`.
  struct Failure {
    platform::FileStep step;
    int error;
  };

  platform::FileOutcome write_file(const platform::FileOrder& order) override {
    const Key key{order.directory, std::string(order.name)};
    std::unique_lock<std::mutex> lock(mutex_);
    threads_by_directory[order.directory].insert(std::this_thread::get_id());
    thread_of[key] = std::this_thread::get_id();
    ++running_;
    if (running_ > most_at_once) most_at_once = running_;
    // Gives the other threads a chance to run in between, so that orders of
    // different directories finish out of archive order.
    if (delay_us > 0) {
      lock.unlock();
      std::this_thread::sleep_for(
          std::chrono::microseconds((std::hash<std::string>()(key.second) % delay_us) + 1));
      lock.lock();
    }
    --running_;
    calls.push_back(key);
    auto failure = failures.find(key.second);
    auto standing = entries.find(key);
    if (failure != failures.end() && failure->second.step == platform::FileStep::kCreate) {
      return {platform::FileStep::kCreate, failure->second.error};
    }
    if (standing != entries.end()) {
      if (!order.replace) return {platform::FileStep::kExists, EEXIST};
      if (key.second == protected_name) return {platform::FileStep::kProtected, EEXIST};
      if (standing->second.kind != Kind::kFile) {
        return {platform::FileStep::kCreate,
                standing->second.kind == Kind::kDirectory ? EISDIR : ELOOP};
      }
      used_ -= standing->second.bytes.size();
      entries.erase(standing);
    }
    Entry& file = entries[key];
    const char* data = static_cast<const char*>(order.data);
    const std::size_t piece = order.piece > 0 ? order.piece : order.size;
    for (std::size_t done = 0; done < order.size;) {
      const std::size_t count = order.size - done < piece ? order.size - done : piece;
      std::size_t room = space > used_ ? space - used_ : 0;
      bool fails = failure != failures.end() && failure->second.step == platform::FileStep::kWrite;
      if (fails || room == 0)
        return {platform::FileStep::kWrite, fails ? failure->second.error : ENOSPC};
      const std::size_t taken = count < room ? count : room;
      file.bytes.append(data + done, taken);
      used_ += taken;
      if (taken < count) return {platform::FileStep::kShort, ENOSPC};
      done += count;
    }
    if (failure != failures.end() && failure->second.step == platform::FileStep::kTime) {
      return {platform::FileStep::kTime, failure->second.error};
    }
    file.time_word = order.time_word;
    file.date_word = order.date_word;
    file.dated = true;
    return {};
  }

  bool remove(platform::DirHandle directory, std::string_view name, bool is_directory,
              int& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries.find(Key{directory, std::string(name)});
    if (found == entries.end()) {
      error = ENOENT;
      return false;
    }
    if ((found->second.kind == Kind::kDirectory) != is_directory) {
      error = is_directory ? ENOTDIR : EISDIR;
      return false;
    }
    used_ -= found->second.bytes.size();
    removed.push_back(found->first);
    entries.erase(found);
    return true;
  }

  bool protect(const std::string& path) override {
    protected_name = path;
    return true;
  }

  std::string error_text(int error) override { return "error " + std::to_string(error); }

  // It holds no files by descriptor.
  long read_source(int, void*, std::size_t, int& error) override {
    error = EBADF;
    return -1;
  }

  void begin_worker_thread() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++workers_begun;
  }

  // Plants an entry before the run.
  void plant(platform::DirHandle directory, const std::string& name, Kind kind,
             const std::string& bytes = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries[Key{directory, name}];
    entry.kind = kind;
    entry.bytes = bytes;
    used_ += bytes.size();
  }

  // The fields below are for the test to set before the run and read
  // after it, when no worker runs.
  std::map<std::string, Failure> failures;           // by name, in any directory
  std::string protected_name;                        // in any directory
  std::size_t space = static_cast<std::size_t>(-1);  // bytes the disk holds
  unsigned delay_us = 0;                             // up to this long per call
  std::map<Key, Entry> entries;
  std::vector<Key> calls;  // every write_file, in the order run
  std::vector<Key> removed;
  std::map<platform::DirHandle, std::set<std::thread::id>> threads_by_directory;
  std::map<Key, std::thread::id> thread_of;  // the last to write each file
  int most_at_once = 0;
  int workers_begun = 0;

 private:
  std::mutex mutex_;
  int running_ = 0;
  std::size_t used_ = 0;
};

}  // namespace kippa_test
