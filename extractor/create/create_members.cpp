/*
 * Turns one entry of the tree into one archive member: the header is settled first, then written,
 * then the data. With the original archive, the entry is looked up by archive name, and its bytes
 * (a directory's type alone) decide between the old header and a fresh one. Files share a kept
 * directory handle and one read buffer, so members are made one after another. The size in the
 * header fixes how many data bytes must follow, whatever happens to the file meanwhile.
 */
#include "extractor/create/create_run.h"

#include "extractor/archive/archive_reader.h"
#include "extractor/member.h"
#include "extractor/naming/printable.h"

namespace kippa {
namespace {

// The largest file whose bytes are held while they are compared with the
// original's.
constexpr std::uint64_t kHeldFile = 1024 * 1024;
constexpr std::uint32_t kFileMode = 0644;
constexpr std::uint32_t kDirectoryMode = 0755;

}  // namespace

void CreateRun::write_directory(std::uint32_t node, const std::string& name, bool added) {
  MemberHeader header;
  header.name = name;
  header.type = kTypeDirectory;
  header.mode = kDirectoryMode;
  header.mtime = index_.nodes[node].mtime;
  // A directory has no bytes to compare, so a directory member of the same name is enough to pass
  // on its header, time included. A name missing from the original, or held there by another type,
  // counts as changed and keeps the defaults.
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
  platform::TreeFiles& tree = walk();
  const std::uint32_t parent = index_.nodes[node].parent;
  // The directory stays open while successive files share a parent. When opening it fails, the
  // node goes back to kNone, so that the next file there tries again.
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
    // Bytes beyond `size` stay unread even if the file has grown. A size of 150000 is asked for as
    // 65536, 65536 and 18928.
    const std::size_t want =
        left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
    check_interrupt();
    const long got = walk().read(file, buffer_.data(), want);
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
void CreateRun::write_file(std::uint32_t node, const std::string& name, bool added) {
  platform::TreeFiles& tree = walk();
  platform::TreeEntry entry;
  platform::Handle file = open_file(node, entry);
  if (file == platform::kNoHandle) fail_tree("read", node);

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
      // Sizes that differ settle the matter without reading. A link is compared by its target: one
      // to "docs/a" is unchanged when the file holds just those 6 bytes.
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
      return;
    }
    if (!unchanged) header.type = kTypeRegular;
  }
  // The comparison has read this handle to its end, so the file is opened again. `entry` is filled
  // anew, and the size written below is that of the second opening.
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
  // The header already promises entry.size bytes: 600 read of 1000 leave 400 zeros to write. A
  // shortfall met while comparing shows here too, as held_ is then short.
  if (got < entry.size) {
    shrank_ = true;
    warn(platform::format("kippa: %s shrank while it was read; %s is filled out with zeros\n",
                          printable(index_.dos_path(node)).c_str(), printable(name).c_str()));
    output_->write_zeros(entry.size - got);
  }
  output_->pad(entry.size);
}

// Depth first from the root, each directory's entries in the order of
// their DOS names; a stack of its own, as a tree can be deeper than the
// call stack.
}  // namespace kippa
