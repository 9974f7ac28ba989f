// Fuzz target: the input as an archive, extracted twice on the real file
// system, once one member at a time and once with three worker threads,
// each run in a scratch directory of its own (<root>/one/x, <root>/pool/x,
// the map file beside each as ../map.txt). The two runs must end alike:
// the same status, output and error text, map file, and tree (every
// entry's name, kind, bytes and, for files, time). The run with workers
// also decodes a compressed archive on threads of its own (the input
// itself, when the fuzzer made it one, xz's blocks and bzip2's over four
// threads). Then the same with the input gzipped, where the workers take
// members' data from memory rather than from the archive file, in bzip2
// of 100 kB blocks, and in xz of 4 KiB blocks.
//
// FUZZ_PARALLEL_DESCRIPTORS=N gives each run N descriptors beyond those
// open when it begins, and FUZZ_PARALLEL_MEMORY=N (MiB, for a build without
// AddressSanitizer, which reserves more than any limit) N MiB of address
// space beyond what the process has: what the workers cannot have must make
// the run go on with one thread, with the same results. The limits hold
// for the runs only, not for the comparison's own walks of the trees.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include "extractor/fail.h"
#include "extractor/parallel/workers.h"
#include "extractor/run.h"
#include "platform/posix.h"
#include "platform/posix_file_writer.h"
#include "tests/fuzz/whole_run.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Exited;
using fuzz::NoKeyboard;
using fuzz::ThrowingProcess;

class CapturingStream final : public platform::OutputStream {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_parallel: %s\n", what.c_str());
  std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a run left: its status, streams, map and tree.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string map;
  std::map<std::string, std::string> tree;  // relative path: kind, time and bytes
};

// A file whose time the run did not set (its data or a write failed)
// keeps the time it was written at: any time from `since` on is "now".
std::map<std::string, std::string> tree_of(const std::string& top, std::time_t since) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) fail("cannot stat " + entry.path().string());
    std::string what;
    if (S_ISDIR(info.st_mode)) {
      what = "directory";
    } else if (S_ISREG(info.st_mode)) {
      const std::string time = info.st_mtime >= since ? "now" : std::to_string(info.st_mtime);
      what = "file " + time + " " + read_file(entry.path());
    } else {
      what = "other";
    }
    tree[fs::relative(entry.path(), top).string()] = what;
  }
  return tree;
}

// The limit of `resource` set to `extra` beyond `in_use` while it stands,
// when `setting` (the value of an environment variable) gives `extra`.
class LimitWhileRunning {
 public:
  LimitWhileRunning(int resource, const char* setting, rlim_t unit, rlim_t in_use)
      : resource_(resource) {
    if (setting == nullptr || getrlimit(resource, &saved_) != 0) return;
    struct rlimit limit = saved_;
    limit.rlim_cur = in_use + static_cast<rlim_t>(std::atoll(setting)) * unit;
    active_ = setrlimit(resource, &limit) == 0;
  }
  ~LimitWhileRunning() {
    if (active_) setrlimit(resource_, &saved_);
  }
  LimitWhileRunning(const LimitWhileRunning&) = delete;
  LimitWhileRunning& operator=(const LimitWhileRunning&) = delete;

 private:
  int resource_;
  struct rlimit saved_ {};
  bool active_ = false;
};

rlim_t descriptors_open() {
  const int lowest = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return 0;
  close(lowest);
  return static_cast<rlim_t>(lowest);
}

rlim_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

Result run_in(const std::string& top, const std::string& archive, int workers, int decoders,
              std::time_t since) {
  for (const fs::directory_entry& entry : fs::directory_iterator(top)) fs::remove_all(entry);
  // A run refused at the archive's first block leaves the map as it was.
  std::ofstream(top + "/../map.txt", std::ios::trunc).flush();
  if (chdir(top.c_str()) != 0) fail("chdir " + top);
  Result result;
  {
    std::unique_ptr<platform::FileSystem> file_system = platform::make_posix_file_system();
    NoKeyboard keyboard;
    ThrowingProcess process;
    CapturingStream out;
    CapturingStream err;
    const kippa::Platform platform{*file_system,
                                   keyboard,
                                   process,
                                   out,
                                   err,
                                   &platform::posix_file_writer(),
                                   kippa::RunBudget{workers, decoders}};
    const char* memory = std::getenv("FUZZ_PARALLEL_MEMORY");
    LimitWhileRunning descriptors(RLIMIT_NOFILE, std::getenv("FUZZ_PARALLEL_DESCRIPTORS"), 1,
                                  descriptors_open());
    LimitWhileRunning address_space(RLIMIT_AS, memory, 1 << 20,
                                    memory != nullptr ? address_space_in_use() : 0);
    try {
      result.status = kippa::run_extractor(platform, {"x", "g", "../map.txt", "f", archive});
    } catch (const Exited& exited) {
      result.status = exited.status;
    } catch (const std::bad_alloc&) {
      result.status = kippa::kStatusMemory;  // as the program's new handler ends it
    }
    result.out = out.text();
    result.err = err.text();
  }
  result.map = read_file(top + "/../map.txt");
  result.tree = tree_of(top, since);
  return result;
}

struct Scratch {
  std::string start;  // the working directory, given back after each input
  std::string root;
  std::string one;
  std::string pool;
  std::string archive;

  Scratch() {
    char pattern[] = "/tmp/kippa-fuzz-parallel-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
    root = pattern;
    start = fs::current_path();
    one = root + "/one/x";
    pool = root + "/pool/x";
    archive = root + "/a.tar";
    fs::create_directories(one);
    fs::create_directories(pool);
  }

  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The input as one gzip member.
std::string gzipped(const std::uint8_t* data, std::size_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(size)) + 64, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fail("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The input as bzip2 at its smallest block size.
std::string bzip2ed(const std::uint8_t* data, std::size_t size) {
  std::string out(size + size / 100 + 600, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length,
                               reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)),
                               static_cast<unsigned>(size), 1, 0, 0) != BZ_OK) {
    fail("BZ2_bzBuffToBuffCompress");
  }
  out.resize(length);
  return out;
}

// The input as xz in blocks of 4 KiB, each with its sizes recorded.
std::string xz_blocks(const std::uint8_t* data, std::size_t size) {
  lzma_mt options = {};
  options.threads = 2;
  options.block_size = 4096;
  options.preset = 0;
  options.check = LZMA_CHECK_CRC32;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) fail("lzma_stream_encoder_mt");
  // Each block of incompressible data costs its own headers, more than the
  // bound of one block allows: the output grows until the stream ends.
  std::string out(lzma_stream_buffer_bound(size), '\0');
  stream.next_in = data;
  stream.avail_in = size;
  for (;;) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + stream.total_out;
    stream.avail_out = out.size() - stream.total_out;
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) fail("lzma_code");
    if (stream.avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

void compare(const std::string& archive_bytes) {
  static Scratch scratch;
  {
    std::ofstream archive(scratch.archive, std::ios::binary | std::ios::trunc);
    archive.write(archive_bytes.data(), static_cast<std::streamsize>(archive_bytes.size()));
  }
  const std::time_t since = std::time(nullptr) - 1;
  const Result one = run_in(scratch.one, scratch.archive, 0, 0, since);
  const Result pool = run_in(scratch.pool, scratch.archive, 3, 4, since);
  if (chdir(scratch.start.c_str()) != 0) fail("chdir " + scratch.start);
  if (pool.status != one.status) {
    fail("status " + std::to_string(pool.status) + " with workers, " + std::to_string(one.status) +
         " without");
  }
  if (pool.out != one.out) fail("the output differs:\n" + pool.out + "\n---\n" + one.out);
  if (pool.err != one.err) fail("the errors differ:\n" + pool.err + "\n---\n" + one.err);
  if (pool.map != one.map) fail("the map differs:\n" + pool.map + "\n---\n" + one.map);
  if (pool.tree != one.tree) {
    std::string listing;
    for (const auto& [path, what] : pool.tree) {
      auto there = one.tree.find(path);
      if (there == one.tree.end() || there->second != what)
        listing += "with workers: " + path + "\n";
    }
    for (const auto& [path, what] : one.tree) {
      auto there = pool.tree.find(path);
      if (there == pool.tree.end() || there->second != what) listing += "without: " + path + "\n";
    }
    fail("the trees differ:\n" + listing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compare(std::string(reinterpret_cast<const char*>(data), size));
  compare(gzipped(data, size));
  compare(bzip2ed(data, size));
  compare(xz_blocks(data, size));
  return 0;
}
