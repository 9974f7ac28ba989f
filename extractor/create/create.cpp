#include "extractor/create/create.h"

#include <cstring>
#include <memory>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/create/archive_output.h"
#include "extractor/create/map_reader.h"
#include "extractor/create/old_archive.h"
#include "extractor/create/tar_writer.h"
#include "extractor/create/tree_index.h"
#include "extractor/member.h"
#include "extractor/naming/printable.h"
#include "mapfile/map_line.h"

namespace kippa {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The largest file whose bytes are held while they are compared with the
// original's.
constexpr std::uint64_t kHeldFile = 1024 * 1024;
constexpr std::uint32_t kFileMode = 0644;
constexpr std::uint32_t kDirectoryMode = 0755;

bool ends_with_slash(std::string_view path) { return !path.empty() && path.back() == '/'; }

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
      : platform_(platform), request_(request), buffer_(kChunk) {}

  int run();

 private:
  void open_output();
  void read_map();
  void take_line(const std::string& line, bool too_long);
  void add_unnamed();

  void name_directories(std::string_view archive_path, const std::vector<std::uint32_t>& chain);

  void write_directory(std::uint32_t node, const std::string& name, bool added);
  // False when the file cannot be had as a file after all.
  bool write_file(std::uint32_t node, const std::string& name, bool added);
  void write_header(const MemberHeader& header) {
    output_->write_header(header);
    ++counts_.written;
  }

  platform::Handle open_file(std::uint32_t node, platform::TreeEntry& entry);
  // Reads the file's bytes: into the digest when `digest` is set, into the
  // archive otherwise; at most `size` bytes, zeros after the end of a
  // file that shrank. The bytes read.
  std::uint64_t read_file(platform::Handle file, std::uint32_t node, std::uint64_t size,
                          ByteDigest* digest, std::string* text);
  [[noreturn]] void fail_tree(const std::string& what, std::uint32_t node);
  void warn(const std::string& text) { platform_.err.write(text); }

  const CreatePlatform& platform_;
  const CreateRequest& request_;
  TreeIndex index_;
  OldArchive old_;
  bool with_old_ = false;
  std::unique_ptr<ArchiveOutput> output_;
  std::vector<char> buffer_;
  std::string held_;  // a file's bytes, read once for comparing and writing
  // The directory last opened for a file, kept for the next file in it.
  std::uint32_t open_directory_node_ = TreeIndex::kNone;
  platform::Handle open_directory_ = platform::kNoHandle;
  Counts counts_;
  long line_number_ = 0;
  bool shrank_ = false;
};

void CreateRun::fail_tree(const std::string& what, std::uint32_t node) {
  const std::string path = node == TreeIndex::kRoot ? std::string(".") : index_.dos_path(node);
  fail_message(platform_.failures, kStatusReadWrite,
               platform::format("kippa: cannot %s %s\n", what.c_str(), printable(path).c_str()) +
                   dos_error(platform_.tree.error_text()));
}

void CreateRun::open_output() {
  platform::TreeFiles& tree = platform_.tree;
  const std::string& path = request_.archive_path;
  std::vector<platform::FileId> left_out;
  if (path != kStandardInput) left_out.push_back(tree.file_id(path));
  platform::FileId id;
  output_ = std::make_unique<ArchiveOutput>(tree, platform_.failures, path, id);
  left_out.push_back(id);
  left_out.push_back(tree.file_id(request_.map_path));
  if (request_.old_path && *request_.old_path != kStandardInput) {
    left_out.push_back(tree.file_id(*request_.old_path));
  }
  std::erase_if(left_out, [](const platform::FileId& file) { return !file.known(); });

  std::string failed;
  if (!index_.build(tree, request_.directory.value_or("."), left_out, failed)) {
    fail_message(
        platform_.failures, kStatusReadWrite,
        platform::format("kippa: cannot read the directory %s\n", printable(failed).c_str()) +
            dos_error(tree.error_text()));
  }
  const platform::Handle root = tree.open_root(index_.root);
  platform::TreeEntry entry;
  if (root != platform::kNoHandle && tree.describe(root, entry)) {
    index_.nodes[TreeIndex::kRoot].mtime = entry.mtime;
  }
  if (root != platform::kNoHandle) tree.close(root);
}

// The directories on a line's way are named by it, and take the archive
// names of the line's directory part where the two paths have as many
// components.
void CreateRun::name_directories(std::string_view archive_path,
                                 const std::vector<std::uint32_t>& chain) {
  std::vector<std::size_t> ends;  // where each component of the archive path ends
  std::size_t start = 0;
  for (std::size_t i = 0; i <= archive_path.size(); ++i) {
    if (i != archive_path.size() && archive_path[i] != '/') continue;
    if (i > start) ends.push_back(i);
    start = i + 1;
  }
  // A directory on the way was made by the extraction: it has no member
  // of its own to come back as, but it was not made on DOS either.
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) index_.nodes[chain[k]].claimed = true;
  if (ends.size() != chain.size()) return;
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    TreeNode& node = index_.nodes[chain[k]];
    if (node.kind == platform::EntryKind::kDirectory && node.archive_name.empty()) {
      node.archive_name = std::string(archive_path.substr(0, ends[k] + 1));
    }
  }
}

void CreateRun::take_line(const std::string& line, bool too_long) {
  const std::string& map = request_.map_path;
  mapfile::SplitLine fields;
  if (!mapfile::split_line(line, !too_long, fields)) return;  // an empty line
  const auto skip = [&](const std::string& why) {
    ++counts_.skipped;
    warn(platform::format("kippa: line %ld of %s %s; the line is skipped\n", line_number_,
                          printable(map).c_str(), why.c_str()));
  };
  if (too_long) return skip("is too long");
  if (fields.path.empty()) return skip("has no mapped path");
  const std::string mapped(fields.path);
  // A drive part (a colon is never part of a mapped name), a rooted path
  // or a ".." anywhere would reach outside the tree.
  bool outside = mapped.find(':') != std::string::npos || mapped[0] == '\\' || mapped[0] == '/';
  for (std::size_t start = 0; start <= mapped.size() && !outside;) {
    std::size_t end = mapped.find_first_of("\\/", start);
    if (end == std::string::npos) end = mapped.size();
    outside = mapped.compare(start, end - start, "..") == 0;
    start = end + 1;
  }
  if (outside) return skip("names " + printable(mapped) + ", outside the tree");

  const std::string name(fields.name);
  const bool directory_line = ends_with_slash(name);
  std::vector<std::uint32_t> chain;
  const std::uint32_t node = index_.find_path(mapped, chain);
  const bool found = node != TreeIndex::kNone &&
                     index_.nodes[node].kind == (directory_line ? platform::EntryKind::kDirectory
                                                                : platform::EntryKind::kFile);
  // What stands there but is neither file nor directory is warned of
  // once, as this line's gone file.
  if (node != TreeIndex::kNone && index_.nodes[node].kind != platform::EntryKind::kFile &&
      index_.nodes[node].kind != platform::EntryKind::kDirectory) {
    index_.nodes[node].claimed = true;
  }
  if (found && directory_line) {
    TreeNode& directory = index_.nodes[node];
    directory.archive_name = name;
    directory.claimed = true;
    name_directories(name.substr(0, name.size() - 1), chain);
    write_directory(node, name, false);
    ++counts_.from_map;
    return;
  }
  if (found) {
    name_directories(name, chain);
    index_.nodes[node].claimed = true;
    if (write_file(node, name, false)) {
      ++counts_.from_map;
      return;
    }
  }
  ++counts_.gone;
  warn(platform::format("kippa: %s was not found as %s; it is not in %s\n", printable(name).c_str(),
                        printable(mapped).c_str(), printable(request_.archive_path).c_str()));
}

void CreateRun::read_map() {
  platform::FileSystem& file_system = platform_.file_system;
  const platform::Handle map = file_system.open_read(request_.map_path);
  if (map == platform::kNoHandle) {
    fail_system(platform_.failures, kStatusOpen,
                platform::format("kippa: cannot open the map file %s\n",
                                 printable(request_.map_path).c_str()));
  }
  MapReader reader(file_system, map);
  std::string line;
  bool too_long = false;
  while (reader.next(line, too_long)) {
    ++line_number_;
    take_line(line, too_long);
  }
  if (reader.failed()) {
    fail_system(platform_.failures, kStatusReadWrite,
                platform::format("kippa: cannot read the map file %s\n",
                                 printable(request_.map_path).c_str()));
  }
  file_system.close(map);
}

void CreateRun::write_directory(std::uint32_t node, const std::string& name, bool added) {
  MemberHeader header;
  header.name = name;
  header.type = kTypeDirectory;
  header.mode = kDirectoryMode;
  header.mtime = index_.nodes[node].mtime;
  if (!added && with_old_) {
    const OldMember* member = old_.find(name);
    if (member != nullptr && member->header.type == kTypeDirectory) {
      header = member->header;
      header.name = name;
      header.size = 0;
      ++counts_.unchanged;
    } else {
      ++counts_.changed;
    }
  }
  write_header(header);
}

platform::Handle CreateRun::open_file(std::uint32_t node, platform::TreeEntry& entry) {
  platform::TreeFiles& tree = platform_.tree;
  const std::uint32_t parent = index_.nodes[node].parent;
  if (open_directory_node_ != parent) {
    if (open_directory_ != platform::kNoHandle) tree.close(open_directory_);
    open_directory_ = index_.open_directory(tree, parent);
    open_directory_node_ = open_directory_ == platform::kNoHandle ? TreeIndex::kNone : parent;
    if (open_directory_ == platform::kNoHandle) return platform::kNoHandle;
  }
  return tree.open_file(open_directory_, index_.nodes[node].name, entry);
}

std::uint64_t CreateRun::read_file(platform::Handle file, std::uint32_t node, std::uint64_t size,
                                   ByteDigest* digest, std::string* text) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t left = size - done;
    const std::size_t want =
        left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
    const long got = platform_.tree.read(file, buffer_.data(), want);
    if (got < 0) fail_tree("read", node);
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    if (digest != nullptr) digest->add(buffer_.data(), count);
    if (text != nullptr) text->append(buffer_.data(), count);
    if (digest == nullptr && text == nullptr) output_->write(buffer_.data(), count);
    done += count;
  }
  return done;
}

// With the original archive, the file's bytes are compared with its
// member's before the header is written: a file of at most kHeldFile bytes
// is held for writing, a larger one read again.
bool CreateRun::write_file(std::uint32_t node, const std::string& name, bool added) {
  platform::TreeFiles& tree = platform_.tree;
  platform::TreeEntry entry;
  platform::Handle file = open_file(node, entry);
  if (file == platform::kNoHandle) return false;

  MemberHeader header;
  header.name = name;
  header.mode = kFileMode;
  header.mtime = entry.mtime;
  bool held = false;
  bool consumed = false;
  if (!added && with_old_) {
    const OldMember* member = old_.find(name);
    bool unchanged = false;
    if (member != nullptr) {
      const MemberHeader& old = member->header;
      const bool link = is_link(old.type);
      if (entry.size == (link ? old.link_name.size() : old.size)) {
        ByteDigest digest;
        held = link || entry.size <= kHeldFile;
        consumed = true;
        held_.clear();
        const std::uint64_t got =
            read_file(file, node, entry.size, link ? nullptr : &digest, held ? &held_ : nullptr);
        unchanged =
            got == entry.size && (link ? held_ == old.link_name : digest.value() == member->digest);
      }
      if (unchanged) {
        header = old;
        header.name = name;
      } else {
        header.mode = link ? kFileMode : old.mode;
        header.uid = old.uid;
        header.gid = old.gid;
        header.uname = old.uname;
        header.gname = old.gname;
      }
    }
    ++(unchanged ? counts_.unchanged : counts_.changed);
    if (unchanged && !carries_data(header.type)) {
      tree.close(file);
      header.size = 0;
      write_header(header);
      return true;
    }
    if (!unchanged) header.type = kTypeRegular;
  }
  if (consumed && !held) {
    tree.close(file);
    file = open_file(node, entry);
    if (file == platform::kNoHandle) fail_tree("read", node);
  }
  header.size = entry.size;
  write_header(header);
  std::uint64_t got = 0;
  if (held) {
    output_->write(held_.data(), held_.size());
    got = held_.size();
  } else {
    got = read_file(file, node, entry.size, nullptr, nullptr);
  }
  tree.close(file);
  if (got < entry.size) {
    shrank_ = true;
    warn(platform::format("kippa: %s shrank while it was read; %s is filled out with zeros\n",
                          printable(index_.dos_path(node)).c_str(), printable(name).c_str()));
    output_->write_zeros(entry.size - got);
  }
  output_->pad(entry.size);
  return true;
}

// Depth first from the root, each directory's entries in the order of
// their DOS names; a stack of its own, as a tree can be deeper than the
// call stack.
void CreateRun::add_unnamed() {
  struct Step {
    std::uint32_t directory;
    std::uint32_t next;
  };
  std::vector<Step> stack{{TreeIndex::kRoot, 0}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const TreeNode& directory = index_.nodes[step.directory];
    if (step.next == directory.child_count) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t at = directory.first_child + step.next++;
    TreeNode& node = index_.nodes[at];
    const std::string parent_name = directory.archive_name;
    if (node.kind == platform::EntryKind::kDirectory) {
      if (node.archive_name.empty()) node.archive_name = parent_name + node.name + "/";
      if (!node.claimed) {
        node.claimed = true;
        warn(platform::format("kippa: %s has no map line; stored as %s\n",
                              printable(index_.dos_path(at)).c_str(),
                              printable(node.archive_name).c_str()));
        write_directory(at, node.archive_name, true);
        ++counts_.added;
      }
      stack.push_back(Step{at, 0});
      continue;
    }
    if (node.claimed) continue;
    node.claimed = true;
    if (node.kind == platform::EntryKind::kSymbolicLink) {
      warn(platform::format("kippa: %s is a symbolic link; it is not in %s\n",
                            printable(index_.dos_path(at)).c_str(),
                            printable(request_.archive_path).c_str()));
      continue;
    }
    if (node.kind != platform::EntryKind::kFile) {
      warn(platform::format("kippa: %s is neither a file nor a directory; it is not in %s\n",
                            printable(index_.dos_path(at)).c_str(),
                            printable(request_.archive_path).c_str()));
      continue;
    }
    const std::string name = parent_name + node.name;
    warn(platform::format("kippa: %s has no map line; stored as %s\n",
                          printable(index_.dos_path(at)).c_str(), printable(name).c_str()));
    if (write_file(at, name, true)) {
      ++counts_.added;
    } else {
      warn(platform::format("kippa: %s cannot be read as a file; it is not in %s\n",
                            printable(index_.dos_path(at)).c_str(),
                            printable(request_.archive_path).c_str()));
    }
  }
}

int CreateRun::run() {
  if (request_.old_path) {
    old_.read(platform_.file_system, platform_.err, platform_.failures, *request_.old_path);
    with_old_ = true;
  }
  open_output();
  read_map();
  add_unnamed();
  if (open_directory_ != platform::kNoHandle) platform_.tree.close(open_directory_);
  open_directory_ = platform::kNoHandle;
  output_->finish();
  platform::OutputStream& err = platform_.err;
  err.write(platform::format("\nprocessed %ld file(s).\n", counts_.written));
  if (with_old_) {
    err.write(platform::format("kippa: %ld unchanged, %ld changed, %ld added, %ld gone\n",
                               counts_.unchanged, counts_.changed, counts_.added, counts_.gone));
  } else {
    err.write(platform::format("kippa: %ld from the map, %ld added, %ld gone\n", counts_.from_map,
                               counts_.added, counts_.gone));
  }
  return counts_.gone > 0 || counts_.skipped > 0 || shrank_ ? kStatusSkipped : kStatusOk;
}

}  // namespace

int create_archive(const CreatePlatform& platform, const CreateRequest& request) {
  CreateRun run(platform, request);
  return run.run();
}

}  // namespace kippa
