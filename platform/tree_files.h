// Reading a tree of files to archive it, and writing the archive: the
// tree's directories are listed and its files read through handles that
// never pass a symbolic link, and a new archive is written beside the path
// it is meant for and put in place only when it is whole.
//
// Abstract so that tests can replace it. The POSIX implementation is
// posix_tree_files.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace platform {

enum class EntryKind { kFile, kDirectory, kSymbolicLink, kOther };

// One entry of a listed directory, as the system has it, not followed
// when it is a symbolic link.
struct TreeEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // Of a file, as open_file() and describe() tell them; list_dir() tells
  // them of a directory only.
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970, universal time
  // Which file it is, for telling the run's own files apart.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The device and file number of a file; both 0 when it cannot be found.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
  bool known() const { return device != 0 || inode != 0; }
};

class TreeFiles {
 public:
  virtual ~TreeFiles() = default;

  // The directory `path` as the root of the tree, a host path taken as it
  // stands ("." is the current directory): a directory handle. kNoHandle
  // on failure.
  virtual Handle open_root(const std::string& path) = 0;

  // The directory `name` (one component) of the directory `directory`,
  // never through a symbolic link. kNoHandle on failure.
  virtual Handle open_dir(Handle directory, const std::string& name) = 0;

  // The entries of `directory`, "." and ".." left out, in no set order.
  // False on failure.
  virtual bool list_dir(Handle directory, std::vector<TreeEntry>& entries) = 0;

  // What the directory or file `handle` is now. False on failure.
  virtual bool describe(Handle handle, TreeEntry& entry) = 0;

  // Opens the regular file `name` (one component) of `directory` for
  // reading, never through a symbolic link and never waiting on a FIFO or
  // a device, which are refused; `entry` receives what it is now.
  // kNoHandle on failure.
  virtual Handle open_file(Handle directory, const std::string& name, TreeEntry& entry) = 0;

  // Reads `count` bytes; fewer at the end of the file, 0 there. -1 on
  // failure.
  virtual long read(Handle file, void* buffer, std::size_t count) = 0;

  // Closes a handle of open_root(), open_dir() or open_file().
  virtual void close(Handle handle) = 0;

  // The file that the host path `path` names, as it stands; unknown when
  // there is none.
  virtual FileId file_id(const std::string& path) = 0;

  // Creates a new file beside the host path `path`, in the same directory,
  // for the archive that is to take that path: it is put in place by
  // commit() and removed by abandon(), and also when the process ends any
  // other way before commit(). kNoHandle on failure. `id` receives the new
  // file's identity.
  virtual Handle create_beside(const std::string& path, FileId& id) = 0;

  // Standard output, to which an archive goes as it is written.
  virtual Handle standard_output() = 0;

  // Whether standard output is a terminal, where an archive is no text to
  // show.
  virtual bool standard_output_is_terminal() { return false; }

  // Writes all `count` bytes; false on failure (a full disk too).
  virtual bool write(Handle file, const void* buffer, std::size_t count) = 0;

  // Closes the file of create_beside() and gives it the path it was made
  // for, replacing what was there in one step. False on failure, when the
  // file is removed.
  virtual bool commit(Handle file, const std::string& path) = 0;

  // Closes and removes the file of create_beside().
  virtual void abandon(Handle file) = 0;

  // The system's own text for the last failed operation.
  virtual std::string error_text() = 0;

  // Tree files whose tree is the FAT volume in the disk image at the host
  // path `path` (open_root() gives the volume's root, whatever its path),
  // read and never written, and whose archive goes where this one's goes.
  // Null when the image cannot be opened, and with `no_fat` set when it
  // holds no FAT file system or a damaged one; `error` then has the text
  // that follows the image's name in a message.
  virtual std::unique_ptr<TreeFiles> open_image(const std::string& path, std::string& error,
                                                bool& no_fat) {
    (void)path;
    error = "cannot be read here";
    no_fat = false;
    return nullptr;
  }
};

}  // namespace platform
