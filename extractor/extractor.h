// The extractor's run options and run state, one instance per run, and the
// failure exits through which every part of the extractor ends a run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive_source.h"
#include "extractor/created_files.h"
#include "extractor/extended_header.h"
#include "extractor/member.h"
#include "platform/disk.h"
#include "platform/file_writer.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace kippa {

class ParallelFiles;

// Chunk of the data copy and size of the one block buffer: 63 blocks, the
// largest whole number of blocks below 32768 bytes.
constexpr int kBufferSize = 32256;

// Statuses that the run can end with.
enum ExitStatus {
  kStatusOk = 0,
  kStatusUsage = 1,
  kStatusSkipped = 2,  // the run went on to its end, but skipped a member
  kStatusOpen = 3,
  kStatusMemory = 4,
  kStatusReadWrite = 5,
  kStatusShort = 6,
  kStatusDirectory = 30,
  kStatusCreate = 40,
  kStatusFileTime = 100,
  kStatusNoReturn = 255,
  kStatusSignalBase = 128,  // plus the number of the signal that ended the run
};

struct Platform {
  platform::FileSystem& file_system;
  platform::Keyboard& keyboard;
  platform::Process& process;
  platform::OutputStream& out;
  platform::OutputStream& err;
  // Where small members' files are made by worker threads, and how many
  // workers; without either, every file is made by the main thread.
  platform::FileWriter* file_writer = nullptr;
  int workers = 0;
};

// Set only while the command line is read.
struct RunOptions {
  bool extract_files = false;
  bool list_names = false;
  bool verbose_listing = false;
  int dir_name_length = 8;
  std::optional<std::string> archive_path;
  std::optional<std::string> map_path;
};

// Why a member is not extracted, if it is not.
enum class Skip { kNone, kClimbsOut, kNoFile, kPathTooLong, kMapFile };

// What extraction does for one member.
struct MemberPlan {
  std::string removed_drive;             // the drive part taken off, or empty
  char removed_separator = 0;            // the leading separator taken off, or 0
  std::vector<std::string> directories;  // mapped names to enter or make
  std::string file;                      // mapped base name; empty for a directory
  std::string mapped_path;               // what the map file records
  Skip skip = Skip::kNone;
  // Where the file lands, as the DOS file system that the tree is for
  // tells files apart: the mapped path less its "." components, ASCII
  // letters in upper case. Its hash, and the hash of its directories' part
  // (up to and including the last backslash).
  std::string landing;
  std::uint64_t landing_hash = 0;
  std::uint64_t directory_hash = 0;
  std::uint64_t directories_hash_state = 0;  // for the landing's hash

  // The directory part that `directories` were mapped from, with which
  // limit, and what they gave: the next member in the same directories
  // maps only its own name.
  std::string mapped_from;
  int mapped_limit = 0;
  bool directories_climb = false;
  std::size_t directories_path_size = 0;     // of mapped_path
  std::size_t directories_landing_size = 0;  // of landing
};

// What extraction keeps from member to member beyond the run state proper.
struct ExtractionLog {
  bool warned_drive_part = false;
  bool warned_leading_separator = false;
  int skipped_members = 0;
  CreatedFiles created_files;
  // The mapped directories that the current directory stands in, below the
  // start directory; valid only while `walk_known` is set.
  std::vector<std::string> walked;
  bool walk_known = false;
  // The current member's plan, and a line's worth of text; their memory is
  // reused from member to member.
  MemberPlan plan;
  std::string scratch;
};

struct Extractor {
  explicit Extractor(const Platform& platform) : platform(platform) {}

  Platform platform;
  RunOptions options;
  platform::Handle archive_handle = platform::kNoHandle;
  // Every read of the archive goes through it: the file's bytes, or those
  // of the compressed stream in it.
  std::unique_ptr<ArchiveSource> archive;
  std::unique_ptr<platform::TextWriter> map_stream;
  // The current member's own file while its data is copied; kNoHandle
  // for every other member, whose data is then read and dropped. Opened
  // and closed by extraction (extract.h) only.
  platform::Handle output_handle = platform::kNoHandle;
  std::unique_ptr<unsigned char[]> block_buffer;
  std::string start_directory;
  // Held for the whole run: every walk starts from it, and the end of the
  // run returns to it, whatever happens to its path meanwhile.
  platform::Handle start_handle = platform::kNoHandle;
  std::int32_t processed_count = 0;
  MemberRecord member;
  // The extension headers read for the member to come, and the global
  // records that hold for the rest of the run.
  Extensions extensions;
  ExtractionLog log;
  // The workers that make small members' files while the run reads on;
  // null while the run has one thread.
  ParallelFiles* files = nullptr;
};

// The failure exits. After a second interrupt every read and write fails,
// whatever the member was in: each failure exit then ends the run the same
// way, with "DOS Error: Interrupted system call" and the status of the
// signal.

// Writes "DOS Error: <the system's text>\n" and ends the process.
[[noreturn]] void fail_system(Extractor& run, int status);

// The same with the text of the system's error number `error_number`.
[[noreturn]] void fail_system(Extractor& run, int status, int error_number);

// Writes "DOS Error: <why the last read of the archive failed>\n" and
// ends the process with status 5, or 4 when the decompressor ran out of
// memory or the stream asks for more than its limit.
[[noreturn]] void fail_archive(Extractor& run);

// True when the archive has no bytes left; a test that fails ends the run
// through fail_archive().
bool archive_at_end(Extractor& run);

// Writes `message` as it stands and ends the process.
[[noreturn]] void fail_message(Extractor& run, int status, const std::string& message);

}  // namespace kippa
