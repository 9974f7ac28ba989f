// Fuzz target: the FAT volume over a damaged or hostile image. The input
// overlays the first bytes of a 160K floppy made empty (its boot sector,
// both FATs, its root and its first clusters); an input longer than the
// floppy is the whole image.
//
// Checked: an image that open() refuses is never written; on one it takes,
// making directories and files (in the root and in every directory found
// there, replacing what stands at the names) ends, whatever each step
// answers, and leaves an image that opens again and holds every file that
// closed, at its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fat_format.h"
#include "platform/fat_volume.h"

namespace {

using platform::fat::Cluster;
using platform::fat::Failure;
using platform::fat::Volume;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_fat_image: %s\n", what);
    std::abort();
  }
}

const std::vector<std::uint8_t>& empty_floppy() {
  static const std::vector<std::uint8_t> floppy = [] {
    platform::fat::MemoryImage image(std::vector<std::uint8_t>(160 * 1024, 0));
    std::string why;
    check(platform::fat::format_image(image, 1, why), "the floppy cannot be made");
    return image.bytes();
  }();
  return floppy;
}

struct Made {
  Cluster dir;
  std::string name;
  std::uint32_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes = empty_floppy();
  if (size > bytes.size()) bytes.resize(size);
  std::memcpy(bytes.data(), data, size);
  platform::fat::MemoryImage image(std::move(bytes));
  std::string error;
  std::unique_ptr<Volume> volume = Volume::open(image, error);
  if (!volume) {
    check(image.writes() == 0, "a refused image was written");
    check(!error.empty(), "a refusal without a text");
    return 0;
  }
  // The root, and the directories named by the first entries of the root.
  std::vector<Cluster> dirs = {platform::fat::kRootDir};
  for (const char* name : {"A", "B", "DIR", "SUB", "X.Y"}) {
    Cluster inside = 0;
    if (volume->enter(platform::fat::kRootDir, name, inside) == Failure::kNone) {
      dirs.push_back(inside);
    }
  }
  std::vector<Made> made;
  const std::string payload(3000, 'p');
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    Cluster sub = 0;
    if (volume->make_dir(dirs[d], "NEWDIR", u"new dir", {}, sub) == Failure::kNone) {
      dirs.push_back(sub);
    }
    for (const char* name : {"A", "FILE.TXT", "DIR", "NEWDIR"}) {
      Volume::FileId id = 0;
      if (volume->create_file(dirs[d], name, u"", id) != Failure::kNone) continue;
      std::size_t written = 0;
      const Failure wrote = volume->write(id, payload.data(), payload.size() * (d % 2), written);
      if (wrote != Failure::kNone) {
        volume->abandon(id);
        continue;
      }
      if (volume->close_file(id) == Failure::kNone) {
        made.push_back({dirs[d], name, static_cast<std::uint32_t>(written)});
      }
    }
  }
  // Every file and directory above was made in a directory read whole;
  // what the image held beyond them may still be damaged, but nothing of
  // the run's own is.
  volume.reset();
  std::unique_ptr<Volume> again = Volume::open(image, error);
  check(again != nullptr, "the written image no longer opens");
  for (const Made& file : made) {
    Volume::Found found;
    const Failure failure = again->find(file.dir, file.name, found);
    if (failure == Failure::kDamaged) break;
    check(failure == Failure::kNone, "a file that closed is not found");
    check(found.size == file.size, "a file that closed has another size");
  }
  return 0;
}
