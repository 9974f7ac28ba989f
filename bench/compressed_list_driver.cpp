// A stand-in for `kippa tvf` on compressed archives until the extractor
// reads through ArchiveSource: walks the archive's headers in 512-byte
// blocks, prints one line per member and drops the data, as a listing does.
// Built and run by compressed_list_bench.py --driver.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extractor/archive_source.h"
#include "platform/posix.h"

namespace {

unsigned long long octal(const unsigned char* field, int length) {
  unsigned long long value = 0;
  for (int i = 0; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + static_cast<unsigned>(field[i] - '0');
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 1;
  }
  platform::FileSystem& file_system = platform::posix_file_system();
  platform::Handle archive = file_system.open_read(argv[1]);
  if (archive == platform::kNoHandle) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 3;
  }
  kippa::ArchiveSource source(file_system, archive);
  unsigned char block[512];
  long members = 0;
  for (;;) {
    kippa::ArchiveSource::End end = source.at_end();
    if (end == kippa::ArchiveSource::End::kFailed) break;
    if (end == kippa::ArchiveSource::End::kEnd) break;
    if (source.read(block, sizeof block) != static_cast<long>(sizeof block)) break;
    if (block[0] == 0) {
      if (!source.finish()) break;
      std::printf("%ld members\n", members);
      return 0;
    }
    const unsigned long long size = octal(block + 124, 12);
    std::printf("%-40.100s %8llu %07llo\n", reinterpret_cast<const char*>(block), size,
                octal(block + 136, 12));
    ++members;
    const unsigned long long region = (size + 511) / 512 * 512;
    if (region > 0 && source.discard(region) != static_cast<long>(region)) break;
  }
  std::fprintf(stderr, "DOS Error: %s\n", source.error_text().c_str());
  return 5;
}
