// Whole small files made in one call, for the extractor's worker threads:
// create, write, set the time, close.
//
// Abstract so that tests can replace it. Unlike FileSystem, whose current
// directory and handles belong to the main thread, every call here may come
// from any thread at once: it names its directory by a handle that the
// caller holds open for it, keeps no state between calls, and reports the
// system's error number in its result instead of in a shared "last error".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A directory held open for FileWriter calls: a handle that
// FileSystem::hold_current_dir() gave, which the holder closes.
using DirHandle = int;
constexpr DirHandle kNoDir = -1;

// The step of write_file that failed, with the system's error number.
enum class FileStep {
  kDone,       // the file was made, written, dated and closed
  kExists,     // something stands at the name and replacing was not allowed
  kProtected,  // the file there is the one to keep (the map file), untouched
  kCreate,     // it could not be created, or what stands there is refused
  kWrite,      // a write took no byte at all
  kShort,      // a write took some of its bytes, not all
  kTime,       // the time could not be set
};

struct FileOutcome {
  FileStep step = FileStep::kDone;
  int error = 0;  // errno of the failed step; 0 for kDone
  // Whether a file of the member now stands at the name (kDone, and a
  // write or time failure after the create): it is the caller's to keep or
  // remove.
  bool made() const {
    return step != FileStep::kExists && step != FileStep::kProtected && step != FileStep::kCreate;
  }
};

// What write_file makes.
struct FileOrder {
  DirHandle directory = kNoDir;
  std::string_view name;  // a single component
  // The `size` bytes to write: at `data`, or, when `source` is a regular
  // file (a handle that FileSystem::open_read() gave, held open by the
  // caller), its bytes from `source_offset` on. A source that ends first
  // gives a short write.
  const void* data = nullptr;
  int source = -1;
  std::uint64_t source_offset = 0;
  std::size_t size = 0;
  // Writes go in pieces of this many bytes (the last one shorter), each
  // judged as FileSystem::write judges one call: a piece that takes none of
  // its bytes is kWrite, one that takes some is kShort.
  std::size_t piece = 0;
  std::uint16_t time_word = 0;  // DOS packed time and date, universal time
  std::uint16_t date_word = 0;
  // Whether an existing regular file at the name is unlinked and made
  // anew; without it anything at the name gives kExists, untouched.
  bool replace = false;
  // Whether the file gets its time; without it it is closed undated, as a
  // run that ends after writing it leaves it.
  bool dated = true;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;

  // Makes the file anew (an existing entry is never opened, never written
  // through, never followed): with `replace` a regular file standing there
  // is unlinked first, the protected file excepted (kProtected), and a
  // symbolic link (ELOOP), directory (EISDIR), FIFO, device or socket
  // (EEXIST) is refused (kCreate). Then writes the data, sets the time and
  // closes. A file whose write failed is closed undated, as a run that
  // ends at that write leaves it.
  virtual FileOutcome write_file(const FileOrder& order) = 0;

  // Names the file that write_file() must never replace, by its host
  // path; called before any worker starts. False when it cannot be found.
  virtual bool protect(const std::string& path) = 0;

  // Removes the file `name` (never a directory) of `directory`, or the
  // empty directory `name` when `is_directory`. False, with errno in
  // `error`, on failure.
  virtual bool remove(DirHandle directory, std::string_view name, bool is_directory,
                      int& error) = 0;

  // The system's text for an error number of a FileOutcome or a read.
  virtual std::string error_text(int error) = 0;

  // Reads the next bytes of `source` (a handle that FileSystem::open_read()
  // gave, held open by the caller, of which FileSystem holds no bytes read
  // ahead and which nothing else reads meanwhile), up to `count`, as the
  // system's read gives them: 0 at the end, -1 with errno in `error` on
  // failure. For the thread that decodes a compressed archive.
  virtual long read_source(int source, void* buffer, std::size_t count, int& error) = 0;

  // Called first in each worker thread: the signals that the main thread
  // handles (interrupts, a closed pipe, the terminal's) are kept from it,
  // so that they reach the main thread and never cut a worker's call short.
  virtual void begin_worker_thread() {}

  // On the thread that starts workers, around their start: a thread
  // starts with the signals its creator blocks, so that a signal sent to
  // the process never runs its handler (the exit hooks, for a fault or a
  // third interrupt) on a worker that has not yet begun, while the main
  // thread goes on making files. Use NewThreadsHeldBack.
  virtual void hold_signals_for_new_threads() {}
  virtual void release_signals_after_new_threads() {}
};

// Holds the signals back from the threads started in its scope.
class NewThreadsHeldBack {
 public:
  explicit NewThreadsHeldBack(FileWriter& writer) : writer_(writer) {
    writer_.hold_signals_for_new_threads();
  }
  ~NewThreadsHeldBack() { writer_.release_signals_after_new_threads(); }
  NewThreadsHeldBack(const NewThreadsHeldBack&) = delete;
  NewThreadsHeldBack& operator=(const NewThreadsHeldBack&) = delete;

 private:
  FileWriter& writer_;
};

}  // namespace platform
