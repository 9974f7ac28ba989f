/*
 * Builds a tar archive again from a directory tree or a disk image, with the help of a map that
 * gives the tree's files their archive names. open_output() creates the archive and indexes the
 * tree, read_map() passes each line to take_line(), which writes the member that it names, and
 * add_unnamed() then stores what no line spoke for. The steps share the index: a node's claimed
 * mark tells the later step that an entry is dealt with, and the archive names set by earlier
 * lines become the prefixes of unmapped entries. Failures end the run through the failure exits;
 * smaller troubles are warned of and counted.
 */
#include "extractor/create/create.h"

#include <cstring>

#include "extractor/archive/archive_reader.h"
#include "extractor/create/create_run.h"
#include "extractor/create/map_reader.h"
#include "extractor/member.h"
#include "extractor/naming/printable.h"
#include "mapfile/map_line.h"

namespace kippa {
namespace {

bool ends_with_slash(std::string_view path) { return !path.empty() && path.back() == '/'; }

// Whether a ".." part of the name (between slashes or backslashes) would
// take its member above the directory that it is extracted into.
bool climbs_out(std::string_view name) {
  // Only a whole part counts: "a/../b" gives "a" and then "..", which is true, while "..a" or
  // "a..b" passes. The bound takes in name.size(), so that the empty part after a last slash is
  // looked at too and the loop still ends.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Has to be called right after the failed step, because the reason is the walk's latest error
// text. The root has no path of its own to show and appears as ".".
void CreateRun::fail_tree(const std::string& what, std::uint32_t node) {
  const std::string path = node == TreeIndex::kRoot ? std::string(".") : index_.dos_path(node);
  fail_message(platform_.failures, kStatusReadWrite,
               platform::format("kippa: cannot %s %s\n", what.c_str(), printable(path).c_str()) +
                   dos_error(walk().error_text()));
}

// Polled between map lines and between tree entries. It leaves through the failure exits, so the
// hook that ArchiveOutput registered also removes the unfinished file.
void CreateRun::check_interrupt() {
  const int signal_number = platform_.failures.keyboard.interrupting_signal();
  if (signal_number == 0) return;
  fail_message(platform_.failures, kStatusSignalBase + signal_number,
               platform::format("kippa: interrupted; %s is not written\n",
                                printable(request_.archive_path).c_str()));
}

void CreateRun::open_output() {
  platform::TreeFiles& tree = platform_.tree;
  const std::string& path = request_.archive_path;
  std::vector<platform::FileId> left_out;
  // Taken before the new file is made: this is the file that now stands under the archive's name
  // and that the new one is to replace, so it must not become a member.
  if (path != kStandardInput) left_out.push_back(tree.file_id(path));
  // The map is only read: an archive put in its place would end it.
  const platform::FileId map_id = tree.file_id(request_.map_path);
  // left_out.back() is still the archive's own identity here, so this test has to stay ahead of
  // the pushes below. An unknown identity proves nothing and is not compared.
  if (path != kStandardInput && map_id.known() && map_id == left_out.back()) {
    fail_message(
        platform_.failures, kStatusOpen,
        platform::format("kippa: the archive %s is the map file\n", printable(path).c_str()));
  }
  platform::FileId id;
  // Created before the tree is indexed, so that the new file's identity is known and the archive
  // does not take itself in when it lies inside the tree.
  output_ = std::make_unique<ArchiveOutput>(tree, platform_.failures, path, id);
  left_out.push_back(id);
  left_out.push_back(map_id);
  if (request_.old_path && *request_.old_path != kStandardInput) {
    left_out.push_back(tree.file_id(*request_.old_path));
  }
  // Unknown identities, such as that of standard output, single out no file and are dropped.
  std::erase_if(left_out, [](const platform::FileId& file) { return !file.known(); });

  std::string failed;
  if (!index_.build(walk(), request_.directory.value_or("."), left_out, failed)) {
    fail_message(
        platform_.failures, kStatusReadWrite,
        platform::format("kippa: cannot read the directory %s\n", printable(failed).c_str()) +
            dos_error(walk().error_text()));
  }
  for (const std::uint32_t deep : index_.too_deep) {
    // Counted as skipped, so the run ends with kStatusSkipped even if all else goes well.
    ++counts_.skipped;
    warn(platform::format("kippa: %s is %d directories deep; what it holds is not in %s\n",
                          printable(index_.dos_path(deep)).c_str(), TreeIndex::kMostDepth,
                          printable(path).c_str()));
  }
  // The root is opened only to learn its time; if that fails, the run goes on with the time that
  // the index already has.
  const platform::Handle root = walk().open_root(index_.root);
  platform::TreeEntry entry;
  if (root != platform::kNoHandle && walk().describe(root, entry)) {
    index_.nodes[TreeIndex::kRoot].mtime = entry.mtime;
  }
  if (root != platform::kNoHandle) walk().close(root);
  // A map in the image is no file of the tree.
  if (image_ && request_.map_path.starts_with("::")) {
    std::vector<std::uint32_t> chain;
    const std::uint32_t map = index_.find_path(request_.map_path.substr(2), chain);
    // The claim keeps add_unnamed() from storing the map, and map_node_ keeps a map line from
    // naming it.
    if (map != TreeIndex::kNone) index_.nodes[map].claimed = true;
    map_node_ = map;
  }
}

// The directories on a line's way are named by it, and take the archive
// names of the line's directory part where the two paths have as many
// components.
void CreateRun::name_directories(std::string_view archive_path,
                                 const std::vector<std::uint32_t>& chain) {
  std::vector<std::size_t> ends;  // where each component of the archive path ends
  std::size_t start = 0;
  // Finds the components and passes over empty ones: "src/lib/a.c" gives the ends 3, 7 and 11, and
  // so does not count a doubled slash as a component.
  for (std::size_t i = 0; i <= archive_path.size(); ++i) {
    if (i != archive_path.size() && archive_path[i] != '/') continue;
    if (i > start) ends.push_back(i);
    start = i + 1;
  }
  // A directory on the way was made by the extraction: it has no member
  // of its own to come back as, but it was not made on DOS either.
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) index_.nodes[chain[k]].claimed = true;
  // With different depths there is no telling which directory matches which part. add_unnamed()
  // then names the directories after their parents, without writing members for them, as they are
  // claimed.
  if (ends.size() != chain.size()) return;
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    TreeNode& node = index_.nodes[chain[k]];
    // The first name stays: a later line does not rename a directory on its way. For "src/lib/a.c"
    // and a chain of three, the first directory becomes "src/" and the second "src/lib/", each
    // with its slash.
    if (node.kind == platform::EntryKind::kDirectory && index_.archive_name(chain[k]).empty()) {
      index_.set_archive_name(chain[k], std::string(archive_path.substr(0, ends[k] + 1)));
    }
  }
}

void CreateRun::take_line(const std::string& line, bool too_long) {
  check_interrupt();
  const std::string& map = request_.map_path;
  mapfile::SplitLine fields;
  if (!mapfile::split_line(line, !too_long, fields)) return;  // an empty line
  // Every use returns at once, so a skipped line writes no member and claims no entry. The count
  // makes the run end with kStatusSkipped.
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
  // Tests the parts between separators as climbs_out() does: "A\..\B" gives "A", then "..", and
  // the line is outside.
  for (std::size_t start = 0; start <= mapped.size() && !outside;) {
    std::size_t end = mapped.find_first_of("\\/", start);
    if (end == std::string::npos) end = mapped.size();
    outside = mapped.compare(start, end - start, "..") == 0;
    start = end + 1;
  }
  if (outside) return skip("names " + printable(mapped) + ", outside the tree");

  const std::string name(fields.name);
  // An archive name with a ".." part would take a reader of NEW outside
  // the directory it extracts into; the extraction never maps one.
  if (climbs_out(name)) {
    return skip("gives the archive name " + printable(name) +
                ", which climbs out of the directory it is extracted into");
  }
  // The slash at the end of the archive name is all that marks a directory line.
  const bool directory_line = ends_with_slash(name);
  std::vector<std::uint32_t> chain;
  const std::uint32_t node = index_.find_path(mapped, chain);
  // The kind has to match as well. A file line whose path is now a directory counts as gone, and
  // the directory, if nothing else claims it, is left for add_unnamed().
  const bool found = node != TreeIndex::kNone && node != map_node_ &&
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
    // Set without looking for an earlier name: a directory's own line outweighs the name it was
    // given on the way to another entry.
    index_.set_archive_name(node, name);
    directory.claimed = true;
    // The last slash is cut off so that the name is passed in the same form as a file's;
    // name_directories() puts the slashes back itself.
    name_directories(name.substr(0, name.size() - 1), chain);
    write_directory(node, name, false);
    ++counts_.from_map;
    return;
  }
  if (found) {
    name_directories(name, chain);
    index_.nodes[node].claimed = true;
    write_file(node, name, false);
    ++counts_.from_map;
    return;
  }
  // Reached when nothing stands at the path, when its kind is wrong, or when it is the map itself.
  // The count makes the run end with kStatusSkipped.
  ++counts_.gone;
  warn(platform::format("kippa: %s was not found as %s; it is not in %s\n", printable(name).c_str(),
                        printable(mapped).c_str(), printable(request_.archive_path).c_str()));
}

// The map is a host file, or with an image a path in it that begins with
// "::", as mtools names one.
void CreateRun::read_map() {
  platform::FileSystem& file_system = platform_.file_system;
  const bool in_image = image_ && request_.map_path.starts_with("::");
  platform::Handle map = platform::kNoHandle;
  if (in_image) {
    std::vector<std::uint32_t> chain;
    // The "::" is cut off, as the index knows paths from the root of the image.
    const std::uint32_t node = index_.find_path(request_.map_path.substr(2), chain);
    platform::TreeEntry entry;
    if (node != TreeIndex::kNone) map = open_file(node, entry);
  } else {
    map = file_system.open_read(request_.map_path);
  }
  // The error text has to come from the side that the map is read through, the image's walk or the
  // host's file system.
  const auto text = [&]() {
    return in_image ? dos_error(walk().error_text()) : dos_error(file_system.error_text());
  };
  if (map == platform::kNoHandle) {
    fail_message(platform_.failures, kStatusOpen,
                 platform::format("kippa: cannot open the map file %s\n",
                                  printable(request_.map_path).c_str()) +
                     text());
  }
  MapReader reader([&](void* buffer, std::size_t count) {
    return in_image ? walk().read(map, buffer, count) : file_system.read(map, buffer, count);
  });
  std::string line;
  bool too_long = false;
  while (reader.next(line, too_long)) {
    // Counted before the line is taken, so the warnings number the lines from 1, and empty or
    // skipped lines count too.
    ++line_number_;
    take_line(line, too_long);
  }
  // The loop ends in the same way at the end of the map and at a read error; only this test tells
  // them apart, and without it a map cut short would pass for a whole one.
  if (reader.failed()) {
    fail_message(platform_.failures, kStatusReadWrite,
                 platform::format("kippa: cannot read the map file %s\n",
                                  printable(request_.map_path).c_str()) +
                     text());
  }
  if (in_image) {
    walk().close(map);
  } else {
    file_system.close(map);
  }
}

// Walks the index depth first with a stack of its own instead of recursion. A directory is named
// and, if need be, written before it is entered, so its name is ready as the prefix for its
// children and its member stands ahead of theirs.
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
    check_interrupt();
    // The children of a node lie side by side in the index, so a position is enough to resume at.
    // It moves on before the push below, which may move the stack's storage and leave `step`
    // dangling; nothing uses it after that.
    const std::uint32_t at = directory.first_child + step.next++;
    TreeNode& node = index_.nodes[at];
    const std::string parent_name = index_.archive_name(step.directory);
    if (node.kind == platform::EntryKind::kDirectory) {
      // Under a parent stored as "src/", a directory "LIB" becomes "src/LIB/". A name that a map
      // line gave is kept.
      if (index_.archive_name(at).empty())
        index_.set_archive_name(at, parent_name + node.name + "/");
      const std::string& archive_name = index_.archive_name(at);
      if (!node.claimed) {
        node.claimed = true;
        warn(platform::format("kippa: %s has no map line; stored as %s\n",
                              printable(index_.dos_path(at)).c_str(),
                              printable(archive_name).c_str()));
        write_directory(at, archive_name, true);
        ++counts_.added;
      }
      // Claimed directories are entered too, since entries without a line may lie beneath them.
      stack.push_back(Step{at, 0});
      continue;
    }
    // Already written by its line, already warned of there, or the map itself.
    if (node.claimed) continue;
    node.claimed = true;
    // Links and other special entries are warned of but not counted as skipped, so they alone
    // leave the exit status as it is.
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
    write_file(at, name, true);
    ++counts_.added;
  }
}

void CreateRun::open_image() {
  const std::string& path = *request_.image_path;
  std::string error;
  bool no_fat = false;
  image_ = platform_.tree.open_image(path, error, no_fat);
  if (image_) return;
  // An image without a FAT file system gets a status of its own, apart from one that cannot be
  // opened.
  if (no_fat) {
    fail_message(platform_.failures, kStatusNoFat,
                 platform::format("kippa: %s %s\n", printable(path).c_str(), error.c_str()));
  }
  fail_message(
      platform_.failures, kStatusOpen,
      platform::format("kippa: the image %s %s\n", printable(path).c_str(), error.c_str()));
}

// The order matters: the image has to be open before the tree is indexed, the index has to be
// built before the map's paths are looked up in it, and all lines have to be taken before
// add_unnamed() can tell what none of them named.
int CreateRun::run() {
  // Refused before anything is opened or created.
  if (request_.archive_path == kStandardInput && platform_.tree.standard_output_is_terminal()) {
    fail_message(platform_.failures, kStatusUsage,
                 "kippa: refusing to write an archive to a terminal\n");
  }
  if (request_.old_path) {
    old_.read(platform_.file_system, platform_.err, platform_.failures, *request_.old_path);
    with_old_ = true;
  }
  if (request_.image_path) open_image();
  open_output();
  read_map();
  add_unnamed();
  if (open_directory_ != platform::kNoHandle) walk().close(open_directory_);
  open_directory_ = platform::kNoHandle;
  // Comes after every member is written: only now does the archive get its end and, unless it goes
  // to standard output, its place under its name.
  output_->finish();
  platform::OutputStream& err = platform_.err;
  // The summary goes to the error stream, as standard output may be carrying the archive.
  err.write(platform::format("\nprocessed %ld file(s).\n", counts_.written));
  if (with_old_) {
    err.write(platform::format("kippa: %ld unchanged, %ld changed, %ld added, %ld gone\n",
                               counts_.unchanged, counts_.changed, counts_.added, counts_.gone));
  } else {
    err.write(platform::format("kippa: %ld from the map, %ld added, %ld gone\n", counts_.from_map,
                               counts_.added, counts_.gone));
  }
  // The archive is complete and in place by now, so this status only reports that something was
  // gone, skipped or shrank. Added entries do not change it.
  return counts_.gone > 0 || counts_.skipped > 0 || shrank_ ? kStatusSkipped : kStatusOk;
}

// A run keeps its counts, index and claims in the object, so each archive gets a new one.
int create_archive(const CreatePlatform& platform, const CreateRequest& request) {
  CreateRun run(platform, request);
  return run.run();
}

}  // namespace kippa
