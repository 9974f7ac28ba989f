// The tree under the current directory as the way back finds it: every
// directory listed once, its entries looked up as DOS reads names. Nothing
// behind a symbolic link is listed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/tree_files.h"

namespace kippa {

struct TreeNode {
  std::string name;  // as found in its directory
  std::string key;   // mapfile::dos_form() of the name
  platform::EntryKind kind = platform::EntryKind::kOther;
  std::int64_t mtime = 0;  // of a directory
  std::uint32_t parent = 0;
  // The entries of a directory are the nodes first_child to
  // first_child + child_count - 1, in the order of their keys.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  std::uint16_t depth = 0;  // the root's entries are at 1
  // Taken by a map line, so that it is not added again as made on DOS.
  bool claimed = false;
};

class TreeIndex {
 public:
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  // The deepest directory that is listed: DOS reaches no deeper than about
  // 32 (its paths hold 64 characters), and each directory is opened from
  // the root, so a deeper one would cost time as the square of the depth.
  static constexpr std::uint16_t kMostDepth = 64;

  // Lists the tree under the directory `root` (a host path, "." the
  // current directory), leaving out the files
  // `left_out` (the map, the archive being written). False when a
  // directory cannot be opened or listed; `failed` then holds its path.
  bool build(platform::TreeFiles& files, const std::string& root,
             const std::vector<platform::FileId>& left_out, std::string& failed);

  // The entry of `directory` that DOS reads as `component`: the one of
  // exactly that name if there is one, else one of the same DOS form, not
  // claimed yet if there is such. kNone when there is none.
  std::uint32_t find(std::uint32_t directory, std::string_view component) const;

  // The node of the mapped path `mapped` (components separated by
  // backslashes or slashes; "." and empty ones stand for the directory they
  // are in), looked up component by component as find() looks them up.
  // kNone when one is not there. `chain` receives the node of each
  // component.
  std::uint32_t find_path(std::string_view mapped, std::vector<std::uint32_t>& chain) const;

  // A directory's archive name ("docs/"), from the map or made for it;
  // empty while it has none. Kept apart from the nodes, as only
  // directories have one.
  const std::string& archive_name(std::uint32_t node) const;
  void set_archive_name(std::uint32_t node, std::string name) {
    archive_names_[node] = std::move(name);
  }

  // The node's path from the root, components joined by "/".
  std::string host_path(std::uint32_t node) const;

  // The node's path as DOS shows it, components joined by "\".
  std::string dos_path(std::uint32_t node) const;

  // Opens the directory `node` from the root, component by component.
  platform::Handle open_directory(platform::TreeFiles& files, std::uint32_t node) const;

  std::vector<TreeNode> nodes;
  std::string root = ".";
  // The directories at kMostDepth, whose entries were not listed.
  std::vector<std::uint32_t> too_deep;

 private:
  std::unordered_map<std::uint32_t, std::string> archive_names_;
};

}  // namespace kippa
