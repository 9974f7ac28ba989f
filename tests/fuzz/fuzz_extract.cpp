// Fuzz target: a whole extraction run (kippa x) on the input as archive,
// on the real file system, in a scratch extraction directory.
//
// The scratch area is made once: <root>/s1/s2/x is the extraction
// directory, with a sentinel directory beside it; the archive and the map
// file live in <root>. Before each input the extraction directory is
// emptied. After each run:
//   - nothing was made or changed outside the extraction directory: the
//     listings of x's parents up to <root>, of the sentinel and of "/"
//     are those of the start;
//   - the map file is, line for line, the start of what the members of
//     the archive give (the archive is decoded here with the extractor's
//     own header decoding and walked the way the run walks it), and all
//     of it when the run reached its normal end;
//   - every mapped path in the map names what exists under x: a directory
//     for a directory member, a regular file (no link) for any other.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/archive/first_block.h"
#include "extractor/decode/decompress.h"
#include "extractor/member.h"
#include "extractor/naming/member_plan.h"
#include "extractor/run.h"
#include "mapfile/dos_names.h"
#include "mapfile/map_line.h"
#include "platform/disk.h"
#include "platform/posix.h"
#include "tests/fuzz/whole_run.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Exited;
using fuzz::NoKeyboard;
using fuzz::ThrowingProcess;

class DroppingStream final : public platform::OutputStream {
 public:
  void write(std::string_view) override {}
  void flush() override {}
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_extract: %s\n", what.c_str());
  std::abort();
}

void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// Names in a directory with their kind and, for files, content.
std::set<std::string> listing(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) fail("cannot list " + path);
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  return names;
}

struct Scratch {
  std::string root;
  std::string x;
  std::string archive;
  std::string map;
  std::vector<std::string> watched;  // directories that must not change
  std::vector<std::set<std::string>> watched_names;

  Scratch() {
    char pattern[] = "/tmp/kippa-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
    root = pattern;
    fs::create_directories(root + "/s1/s2/x");
    fs::create_directories(root + "/s1/s2/sentinel/etc.13C");
    std::ofstream(root + "/s1/s2/sentinel/x.078") << "sentinel";
    x = root + "/s1/s2/x";
    archive = root + "/a.tar";
    map = root + "/map.txt";
    std::ofstream(archive).flush();
    std::ofstream(map).flush();
    watched = {"/",
               root,
               root + "/s1",
               root + "/s1/s2",
               root + "/s1/s2/sentinel",
               root + "/s1/s2/sentinel/etc.13C"};
    for (const std::string& dir : watched) watched_names.push_back(listing(dir));
    if (chdir(x.c_str()) != 0) fail("chdir");
  }

  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Empties the extraction directory and the map: a run refused at the
  // archive's first block leaves the map as it was.
  void empty_x() {
    for (const fs::directory_entry& entry : fs::directory_iterator(x)) {
      fs::remove_all(entry.path());
    }
    std::ofstream(map, std::ios::trunc).flush();
  }

  void check_outside() {
    for (std::size_t i = 0; i < watched.size(); ++i) {
      check(listing(watched[i]) == watched_names[i], "something appeared in " + watched[i]);
    }
    std::ifstream sentinel(root + "/s1/s2/sentinel/x.078");
    std::string text((std::istreambuf_iterator<char>(sentinel)), std::istreambuf_iterator<char>());
    check(text == "sentinel", "the sentinel file changed");
  }
};

// The member as the run sees it, and where its header stands.
struct Expected {
  kippa::MemberRecord member;
  kippa::MemberPlan plan;
};

// Walks the archive as the run's member loop does: header blocks while
// bytes are left, an end block, and data regions of non-link members with
// a size above 0. `complete` tells whether the walk reached a normal end.
// The walk follows classic archives only: at an extension header or a
// sparse member, which the reader folds, it stops with `folded` set.
std::vector<Expected> walk_archive(const std::uint8_t* data, std::size_t size, bool& complete,
                                   bool& folded) {
  std::vector<Expected> members;
  complete = false;
  folded = false;
  std::size_t offset = 0;
  while (offset < size) {
    if (size - offset < kippa::kBlockSize) return members;
    const std::uint8_t* block = data + offset;
    if (block[0] == 0) break;
    offset += kippa::kBlockSize;
    Expected expected;
    expected.member = kippa::header_template();
    kippa::decode_header(block, expected.member);
    if (std::strchr("LKxXgS", expected.member.type_flag) != nullptr &&
        expected.member.type_flag != 0) {
      folded = true;
      return members;
    }
    // A directory by its flag has no data; a volume label is no member
    // of the map.
    if (expected.member.type_flag == kippa::kTypeDirectory) expected.member.data_size = 0;
    expected.plan = kippa::plan_member(expected.member, 8);
    if (expected.member.type_flag != kippa::kTypeVolumeLabel) members.push_back(expected);
    const kippa::MemberRecord& member = expected.member;
    if (member.is_link() || member.data_size == 0) continue;
    if (member.data_size > size) return members;
    const std::size_t region = static_cast<std::size_t>(kippa::block_bytes(member.data_size));
    if (size - offset < region) return members;
    offset += region;
  }
  complete = true;
  return members;
}

// Whether the component `got` is `wanted` or one of its variants: the
// part before the full stop a start of wanted's and ~N, the rest the same.
bool is_or_varies(std::string_view got, std::string_view wanted) {
  if (got == wanted) return true;
  const std::size_t got_stop = std::min(got.find('.'), got.size());
  const std::size_t wanted_stop = std::min(wanted.find('.'), wanted.size());
  return got.substr(got_stop) == wanted.substr(wanted_stop) &&
         mapfile::is_variant_of(got, wanted.substr(0, wanted_stop));
}

// Whether the mapped path `got` of a map line is the expected one, but
// for variants of its components (of a name that DOS reads as another's
// or as a device).
bool is_expected_path(std::string_view got, std::string_view wanted) {
  for (;;) {
    const std::size_t got_end = got.find('\\');
    const std::size_t wanted_end = wanted.find('\\');
    if (!is_or_varies(got.substr(0, got_end), wanted.substr(0, wanted_end))) return false;
    if (got_end == std::string_view::npos || wanted_end == std::string_view::npos) {
      return got_end == wanted_end;
    }
    got.remove_prefix(got_end + 1);
    wanted.remove_prefix(wanted_end + 1);
  }
}

void check_mapped_path_exists(const Scratch& scratch, const Expected& expected,
                              std::string_view mapped_path) {
  std::string host = scratch.x + "/";
  for (char c : mapped_path) host += c == '\\' ? '/' : c;
  struct stat info;
  check(lstat(host.c_str(), &info) == 0, "map names a missing " + host);
  if (expected.member.is_directory) {
    check(S_ISDIR(info.st_mode), "map names no directory: " + host);
  } else {
    check(S_ISREG(info.st_mode), "map names no regular file: " + host);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  scratch.empty_x();
  {
    std::ofstream archive(scratch.archive, std::ios::binary | std::ios::trunc);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  int status = -1;
  {
    std::unique_ptr<platform::FileSystem> file_system = platform::make_posix_file_system();
    NoKeyboard keyboard;
    ThrowingProcess process;
    DroppingStream out;
    DroppingStream err;
    const kippa::Platform platform{*file_system, keyboard, process, out, err};
    try {
      status = kippa::run_extractor(platform, {"x", "g", scratch.map, "f", scratch.archive});
    } catch (const Exited& exited) {
      status = exited.status;
    }
  }
  if (std::getenv("FUZZ_EXTRACT_VERBOSE") != nullptr) {
    std::fprintf(stderr, "fuzz_extract: status %d\n", status);
  }

  scratch.check_outside();
  // A compressed archive (its first block no tar header, its first bytes
  // those of a compression) is read through a decoder, which the walk here
  // does not follow; damage in it is a failed read, status 5.
  const std::size_t first = size < kippa::kBlockSize ? size : kippa::kBlockSize;
  if (!kippa::is_tar_header(data, first) &&
      kippa::detect_compression(data, first) != kippa::Compression::kNone) {
    return 0;
  }
  bool complete = false;
  bool folded = false;
  const std::vector<Expected> members = walk_archive(data, size, complete, folded);
  const bool normal_end = status == kippa::kStatusOk || status == kippa::kStatusSkipped;
  check(normal_end || status == kippa::kStatusShort || status == kippa::kStatusDirectory ||
            status == kippa::kStatusCreate,
        "unexpected status " + std::to_string(status));
  if (folded) return 0;
  if (normal_end) check(complete, "normal end on an archive cut short");

  const std::string map = read_file(scratch.map);
  std::size_t at = 0;
  std::size_t lines_wanted = 0;
  std::size_t lines_found = 0;
  bool skipped = false;
  // A file whose mapped path DOS reads as another's is stored as a
  // variant: its line is the expected one but for that.
  for (const Expected& expected : members) {
    if (expected.plan.skip != kippa::Skip::kNone) {
      skipped = true;
      continue;
    }
    ++lines_wanted;
    if (at == map.size()) continue;
    const std::string name = mapfile::file_form(expected.member.name + " ");
    check(map.compare(at, name.size(), name) == 0,
          "map line of " + expected.member.name + " does not start with its name");
    const std::size_t path_at = at + name.size();
    const std::size_t end = map.find(mapfile::kLineEnd, path_at);
    check(end != std::string::npos, "map line of " + expected.member.name + " has no end");
    const std::string_view path = std::string_view(map).substr(path_at, end - path_at);
    check(is_expected_path(path, expected.plan.mapped_path),
          "map line of " + expected.member.name + " does not hold " + expected.plan.mapped_path);
    at = end + mapfile::kLineEnd.size();
    ++lines_found;
    check_mapped_path_exists(scratch, expected, path);
  }
  check(at == map.size(), "map holds more than the members give");
  if (normal_end) {
    check(lines_found == lines_wanted, "normal end without a line for every member");
    check((status == kippa::kStatusSkipped) == skipped, "skip status does not match the skips");
  }
  return 0;
}
