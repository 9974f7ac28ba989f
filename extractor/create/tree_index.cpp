/*
 * Holds a directory tree as one flat vector of nodes that refer to each other by index, and
 * answers lookups on it without going back to the disk. build() must come first: it lists the
 * directories and leaves each one's entries side by side, sorted by key. find() depends on that
 * order for its binary search, and find_path() calls it once for each named component. The way
 * back up runs through the parent indexes, from which paths are put together and directories
 * reopened.
 */
#include "extractor/create/tree_index.h"

#include <algorithm>

#include "mapfile/dos_form.h"

namespace kippa {

// Starts afresh, so indexes from an earlier build no longer hold. After a failure the nodes listed
// so far remain, but the tree is incomplete.
bool TreeIndex::build(platform::TreeFiles& files, const std::string& root_path,
                      const std::vector<platform::FileId>& left_out, std::string& failed) {
  root = root_path;
  nodes.clear();
  too_deep.clear();
  archive_names_.clear();
  TreeNode top;
  top.kind = platform::EntryKind::kDirectory;
  top.claimed = true;
  nodes.push_back(top);
  std::vector<platform::TreeEntry> entries;
  // Breadth first, so that each directory's entries are listed whole and
  // stand side by side; a directory is opened from the root again, so that
  // no more than one handle is open however deep the tree goes.
  for (std::uint32_t at = 0; at < nodes.size(); ++at) {
    // Nodes are reached by index throughout, as the push_back() below may move the vector and
    // would leave a reference dangling.
    if (nodes[at].kind != platform::EntryKind::kDirectory) continue;
    if (nodes[at].depth >= kMostDepth) {
      too_deep.push_back(at);
      continue;
    }
    const platform::Handle directory = open_directory(files, at);
    const bool listed = directory != platform::kNoHandle && files.list_dir(directory, entries);
    if (directory != platform::kNoHandle) files.close(directory);
    if (!listed) {
      // host_path() of the root is empty, so the root is reported by the path it was given.
      failed = at == kRoot ? root : host_path(at);
      return false;
    }
    // Files are matched by device and inode, not by name, so another hard link to a file left out
    // is dropped too.
    std::erase_if(entries, [&](const platform::TreeEntry& entry) {
      const platform::FileId id{entry.device, entry.inode};
      return std::find(left_out.begin(), left_out.end(), id) != left_out.end();
    });
    std::vector<TreeNode> children;
    children.reserve(entries.size());
    for (platform::TreeEntry& entry : entries) {
      TreeNode child;
      // The key must be made before the next line moves the name away.
      child.key = mapfile::dos_form(entry.name);
      child.name = std::move(entry.name);
      child.kind = entry.kind;
      child.mtime = entry.mtime;
      child.parent = at;
      child.depth = static_cast<std::uint16_t>(nodes[at].depth + 1);
      children.push_back(std::move(child));
    }
    // find() searches by key, so the key comes first. The name settles ties, which makes the order
    // independent of that of the listing.
    std::sort(children.begin(), children.end(), [](const TreeNode& a, const TreeNode& b) {
      return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    nodes[at].first_child = static_cast<std::uint32_t>(nodes.size());
    nodes[at].child_count = static_cast<std::uint32_t>(children.size());
    for (TreeNode& child : children) nodes.push_back(std::move(child));
  }
  return true;
}

// Entries with the same key form one run, which is walked from its start. An exact name wins even
// if claimed; after that the first unclaimed entry, then the first of the run. So when two entries
// share a key and the caller claims the first, the next inexact lookup gives the second. A node
// without listed entries gives kNone.
std::uint32_t TreeIndex::find(std::uint32_t directory, std::string_view component) const {
  const TreeNode& parent = nodes[directory];
  const std::string key = mapfile::dos_form(component);
  const auto begin = nodes.begin() + parent.first_child;
  const auto end = begin + parent.child_count;
  auto it = std::lower_bound(
      begin, end, key, [](const TreeNode& node, const std::string& k) { return node.key < k; });
  std::uint32_t same_form = kNone;
  std::uint32_t unclaimed = kNone;
  for (; it != end && it->key == key; ++it) {
    const auto index = static_cast<std::uint32_t>(it - nodes.begin());
    if (it->name == component) return index;
    if (same_form == kNone) same_form = index;
    if (unclaimed == kNone && !it->claimed) unclaimed = index;
  }
  return unclaimed != kNone ? unclaimed : same_form;
}

std::uint32_t TreeIndex::find_path(std::string_view mapped,
                                   std::vector<std::uint32_t>& chain) const {
  chain.clear();
  std::uint32_t at = kRoot;
  std::size_t start = 0;
  // Runs one step past the end, so that the last component is closed off like the others. In
  // "A\.\B" the chain receives A, A again for the ".", and B; an empty path gives the root and an
  // empty chain.
  for (std::size_t i = 0; i <= mapped.size(); ++i) {
    if (i != mapped.size() && mapped[i] != '\\' && mapped[i] != '/') continue;
    const std::string_view component = mapped.substr(start, i - start);
    start = i + 1;
    if (component.empty()) continue;
    if (component == ".") {
      chain.push_back(at);
      continue;
    }
    // A further name after something that is not a directory cannot be found. The chain then keeps
    // the nodes reached so far.
    if (nodes[at].kind != platform::EntryKind::kDirectory) return kNone;
    at = find(at, component);
    if (at == kNone) return kNone;
    chain.push_back(at);
  }
  return at;
}

const std::string& TreeIndex::archive_name(std::uint32_t node) const {
  // Gives the returned reference something to refer to when the node has no name.
  static const std::string none;
  const auto found = archive_names_.find(node);
  return found == archive_names_.end() ? none : found->second;
}

namespace {

// Climbs from the node to the root, then joins the names in reverse. The root's own name is not
// part of the path, so the root itself gives an empty string.
std::string joined(const std::vector<TreeNode>& nodes, std::uint32_t node, char separator) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = node; at != TreeIndex::kRoot; at = nodes[at].parent) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += separator;
    path += nodes[*it].name;
  }
  return path;
}

}  // namespace

std::string TreeIndex::host_path(std::uint32_t node) const { return joined(nodes, node, '/'); }

// Only the separator differs from host_path(): the names are those found on disk, not their DOS
// keys.
std::string TreeIndex::dos_path(std::uint32_t node) const { return joined(nodes, node, '\\'); }

// The caller closes the returned handle, as build() does. kNoHandle comes back when a step on the
// way fails, with nothing left open.
platform::Handle TreeIndex::open_directory(platform::TreeFiles& files, std::uint32_t node) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = node; at != kRoot; at = nodes[at].parent) chain.push_back(at);
  platform::Handle directory = files.open_root(root);
  for (auto it = chain.rbegin(); it != chain.rend() && directory != platform::kNoHandle; ++it) {
    const platform::Handle next = files.open_dir(directory, nodes[*it].name);
    // The parent is closed only after the step from it was tried, and also when that failed.
    files.close(directory);
    directory = next;
  }
  return directory;
}

}  // namespace kippa
