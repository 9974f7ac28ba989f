// The walk of the tree over a fake of the platform's tree files that
// records every directory it was asked to open and to list.
#include "extractor/create/tree_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kippa {
namespace {

using platform::EntryKind;

// Directories by path ("" the root); a handle is an index into `opened`.
class FakeTreeFiles final : public platform::TreeFiles {
 public:
  // Looked up with operator[], so a path without an entry lists as an empty directory.
  std::map<std::string, std::vector<platform::TreeEntry>> directories;
  std::vector<std::string> opened;  // every directory opened, by path
  std::vector<std::string> listed;  // every directory listed, by path

  platform::Handle open_root(const std::string&) override { return open_path(""); }
  platform::Handle open_dir(platform::Handle directory, const std::string& name) override {
    const std::string& parent = opened[directory];
    for (const platform::TreeEntry& entry : directories[parent]) {
      // The name must match to the letter and the kind must be a directory, so a symbolic link
      // cannot be opened by this call.
      if (entry.name == name && entry.kind == EntryKind::kDirectory) {
        // The new path is a string of its own before open_path appends to `opened`. That append
        // may move the strings, so `parent` must not be used after it.
        return open_path(parent.empty() ? name : parent + "/" + name);
      }
    }
    return platform::kNoHandle;
  }
  bool list_dir(platform::Handle directory, std::vector<platform::TreeEntry>& entries) override {
    // Noted on every call, so a directory listed twice shows up twice.
    listed.push_back(opened[directory]);
    entries = directories[opened[directory]];
    return true;
  }
  // This and the file operations below fail whatever they are given, so the tests pass only if the
  // index needs no answer from them.
  bool describe(platform::Handle, platform::TreeEntry&) override { return false; }
  platform::Handle open_file(platform::Handle, const std::string&, platform::TreeEntry&) override {
    return platform::kNoHandle;
  }
  long read(platform::Handle, void*, std::size_t) override { return -1; }
  void close(platform::Handle) override {}
  platform::FileId file_id(const std::string&) override { return {}; }
  platform::Handle create_beside(const std::string&, platform::FileId&) override {
    return platform::kNoHandle;
  }
  platform::Handle standard_output() override { return platform::kNoHandle; }
  bool write(platform::Handle, const void*, std::size_t) override { return false; }
  bool commit(platform::Handle, const std::string&) override { return false; }
  void abandon(platform::Handle) override {}
  std::string error_text() override { return "Unknown error"; }

 private:
  platform::Handle open_path(const std::string& path) {
    opened.push_back(path);
    // close() does nothing and no handle is reused, so each one keeps naming the path it was
    // opened for.
    return static_cast<platform::Handle>(opened.size() - 1);
  }
};

platform::TreeEntry entry(const char* name, EntryKind kind, std::uint64_t inode = 0) {
  platform::TreeEntry e;
  e.name = name;
  e.kind = kind;
  e.inode = inode;
  // An entry with an inode is on device 1, which lets a test name it by a FileId; without one,
  // both numbers are 0.
  e.device = inode != 0 ? 1 : 0;
  return e;
}

TEST(TreeIndex, ListsEveryDirectoryOnceAndNoLinkedOne) {
  FakeTreeFiles files;
  files.directories[""] = {entry("sample.282", EntryKind::kDirectory),
                           entry("LINK", EntryKind::kSymbolicLink),
                           entry("map.txt", EntryKind::kFile, 7)};
  files.directories["sample.282"] = {entry("docs.1A9", EntryKind::kDirectory),
                                     entry("READMETX.3FC", EntryKind::kFile)};
  files.directories["sample.282/docs.1A9"] = {};
  TreeIndex index;
  std::string failed;
  // The FileId is that of map.txt, device 1 and inode 7. The file must therefore be left out of
  // the index, and the searches below must not find it.
  ASSERT_TRUE(index.build(files, ".", {platform::FileId{1, 7}}, failed));
  EXPECT_EQ(files.listed, (std::vector<std::string>{"", "sample.282", "sample.282/docs.1A9"}));
  std::vector<std::string> paths;
  // Node 0 is the root, which has no path of its own to compare.
  for (std::uint32_t at = 1; at < index.nodes.size(); ++at) paths.push_back(index.host_path(at));
  // Siblings are ordered without regard to case: by plain bytes READMETX.3FC would come before
  // docs.1A9. The link has a node although it is never listed.
  EXPECT_EQ(paths, (std::vector<std::string>{"LINK", "sample.282", "sample.282/docs.1A9",
                                             "sample.282/READMETX.3FC"}));

  std::vector<std::uint32_t> chain;
  const std::uint32_t readme = index.find_path("sample.282\\readmetx.3FC", chain);
  ASSERT_NE(readme, TreeIndex::kNone);
  EXPECT_EQ(index.host_path(readme), "sample.282/READMETX.3FC");
  // One node for each component, sample.282 and the file; the root is not counted.
  EXPECT_EQ(chain.size(), 2u);
  // The "." and the trailing backslash add no component. In the order checked above, docs.1A9 is
  // the node just before the readme.
  EXPECT_EQ(index.find_path("SAMPLE.282\\.\\DOCS.1A9\\", chain), readme - 1);
  // The link itself is in the index, but no path leads through it.
  EXPECT_EQ(index.find_path("LINK\\x", chain), TreeIndex::kNone);
  EXPECT_EQ(index.find_path("map.txt", chain), TreeIndex::kNone);
}

TEST(TreeIndex, AnExactNameComesFirstThenOneNotYetClaimed) {
  FakeTreeFiles files;
  // Three names that differ only in case, as a host that tells case apart can hold them.
  files.directories[""] = {entry("readmetx.3FC", EntryKind::kFile),
                           entry("READMETX.3FC", EntryKind::kFile),
                           entry("ReadMeTx.3FC", EntryKind::kFile)};
  TreeIndex index;
  std::string failed;
  ASSERT_TRUE(index.build(files, ".", {}, failed));
  // This spelling is listed last, so taking the first match without regard to case could return
  // another node.
  const std::uint32_t exact = index.find(TreeIndex::kRoot, "ReadMeTx.3FC");
  EXPECT_EQ(index.nodes[exact].name, "ReadMeTx.3FC");
  // With "fc" in lower case this equals none of the three names, so only the match without regard
  // to case applies.
  const std::uint32_t first = index.find(TreeIndex::kRoot, "readmetx.3fc");
  // Set by hand here, since find() is expected to pass over claimed nodes while an unclaimed one
  // matches. Without the mark nothing would tell the second search from the first.
  index.nodes[first].claimed = true;
  const std::uint32_t second = index.find(TreeIndex::kRoot, "readmetx.3fc");
  EXPECT_NE(first, second);
  EXPECT_FALSE(index.nodes[second].claimed);
}

}  // namespace
}  // namespace kippa
