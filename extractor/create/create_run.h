// The run of the way back, shared by the files that do its parts: the map's
// lines and the walk for what no line names (create.cpp), and the members
// that the tree's files and directories become (create_members.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/create/archive_output.h"
#include "extractor/create/create.h"
#include "extractor/create/old_archive.h"
#include "extractor/create/tar_writer.h"
#include "extractor/create/tree_index.h"

namespace kippa {

// The pieces in which a file is read.
constexpr std::size_t kReadChunk = 64 * 1024;

// What the run did, for the closing lines: members written, and map lines
// and entries of the tree by what became of them.
struct Counts {
  long written = 0;
  long from_map = 0;
  long unchanged = 0;
  long changed = 0;
  long added = 0;
  long gone = 0;
  long skipped = 0;
};

class CreateRun {
 public:
  CreateRun(const CreatePlatform& platform, const CreateRequest& request)
      : platform_(platform), request_(request), buffer_(kReadChunk) {}

  int run();

 private:
  void open_output();
  void read_map();
  void take_line(const std::string& line, bool too_long);
  void add_unnamed();

  void name_directories(std::string_view archive_path, const std::vector<std::uint32_t>& chain);

  void write_directory(std::uint32_t node, const std::string& name, bool added);
  // A file that was listed but cannot be opened now ends the run, naming
  // it.
  void write_file(std::uint32_t node, const std::string& name, bool added);
  void write_header(const MemberHeader& header) {
    output_->write_header(header);
    ++counts_.written;
  }

  platform::Handle open_file(std::uint32_t node, platform::TreeEntry& entry);
  // Reads at most `size` bytes of the file: into the digest when `digest`
  // is set, after `text` when that is set, into the archive when neither
  // is. The bytes read, fewer when the file shrank; a failed read ends the
  // run, naming the file.
  std::uint64_t read_file(platform::Handle file, std::uint32_t node, std::uint64_t size,
                          ByteDigest* digest, std::string* text);
  [[noreturn]] void fail_tree(const std::string& what, std::uint32_t node);
  // An interrupt (Ctrl-C, SIGTERM, ...) ends the run before the next
  // member or piece of a file, with the status of its signal: the archive
  // is not whole, so it is removed, and a NEW already there stays as it
  // was.
  void check_interrupt();
  void warn(const std::string& text) { platform_.err.write(text); }

  // The tree files that the tree is read through: the platform's, or
  // those of the image.
  platform::TreeFiles& walk() { return image_ ? *image_ : platform_.tree; }
  void open_image();

  const CreatePlatform& platform_;
  std::unique_ptr<platform::TreeFiles> image_;
  const CreateRequest& request_;
  TreeIndex index_;
  OldArchive old_;
  bool with_old_ = false;
  std::unique_ptr<ArchiveOutput> output_;
  std::vector<char> buffer_;
  std::string held_;  // a file's bytes, read once for comparing and writing
  // The directory last opened for a file, kept for the next file in it.
  std::uint32_t open_directory_node_ = TreeIndex::kNone;
  std::uint32_t map_node_ = TreeIndex::kNone;  // the map, where it is a file of the image
  platform::Handle open_directory_ = platform::kNoHandle;
  Counts counts_;
  long line_number_ = 0;
  bool shrank_ = false;
};

}  // namespace kippa
