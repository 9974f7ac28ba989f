#include "extractor/run.h"

#include <cstring>
#include <new>

#include "extractor/block_reader.h"
#include "extractor/extract.h"
#include "extractor/held_output.h"
#include "extractor/listing.h"
#include "extractor/member_reader.h"
#include "extractor/parallel_files.h"
#include "extractor/printable.h"
#include "platform/output_stream.h"

namespace kippa {

const char* const kUsageText =
    "Usage: tar [txv|f filespec|g maptable|<num>]\n"
    "You should supply one of b, t or x optionsand include f (filename) option\n"
    "f file\tspecify the target archive file's name\n"
    "g map\tspecify the global fname mapping file (must supply with extract option)\n"
    "t\tlist a table of content of an archive\n"
    "x\textract files from archive\n"
    "v\tverbose the file now process\n"
    "<num>\tnum is the most length of directory name\n";

namespace {

[[noreturn]] void fail_aborted(Extractor& run) {
  if (run.files) run.files->before_failure();
  run.platform.err.write("DOS Error: Interrupted system call\n");
  run.platform.process.exit(kStatusSignalBase + run.platform.keyboard.interrupting_signal());
}

}  // namespace

namespace {

// The DOS Error line of a failure whose system text is `text`.
std::string dos_error(const std::string& text) {
  return platform::format("%s: %s\n", "DOS Error", text.c_str());
}

}  // namespace

// The text is taken before fail_message() runs: undoing the pool's files
// there makes system calls of its own.
void fail_system(Extractor& run, int status) {
  fail_message(run, status, dos_error(run.platform.file_system.error_text()));
}

void fail_system(Extractor& run, int status, int error_number) {
  fail_message(run, status, dos_error(std::strerror(error_number)));
}

void fail_archive(Extractor& run) {
  const int status = run.archive->failed_for_memory() ? kStatusMemory : kStatusReadWrite;
  fail_message(run, status, dos_error(run.archive->error_text()));
}

bool archive_at_end(Extractor& run) {
  const ArchiveSource::End end = run.archive->at_end();
  if (end == ArchiveSource::End::kFailed) fail_archive(run);
  return end == ArchiveSource::End::kEnd;
}

void fail_message(Extractor& run, int status, const std::string& message) {
  if (run.platform.keyboard.abort_requested()) fail_aborted(run);
  if (run.files) run.files->before_failure();
  run.platform.err.write(message);
  run.platform.process.exit(status);
}

void check_writes(Extractor& run) {
  if (const int error = run.platform.out.write_error(); error != 0) {
    fail_system(run, kStatusReadWrite, error);
  }
  if (run.map_stream) {
    const std::string text = run.map_stream->error_text();
    if (!text.empty()) fail_message(run, kStatusReadWrite, dos_error(text));
  }
}

namespace {

// Opens the archive and creates the map file, refusing a map file that
// would be the archive before anything is emptied. Paths are the host's,
// taken as they stand.
void open_files(Extractor& run) {
  const RunOptions& options = run.options;
  platform::FileSystem& file_system = run.platform.file_system;
  if (options.extract_files) {
    if (file_system.same_file(*options.map_path, *options.archive_path)) {
      fail_message(run, kStatusOpen,
                   platform::format("kippa: the map file %s is the archive\n",
                                    printable(*options.map_path).c_str()));
    }
    run.map_stream = file_system.create_text(*options.map_path);
    if (!run.map_stream) fail_system(run, kStatusOpen);
  }
  run.archive_handle = file_system.open_read(*options.archive_path);
  if (run.archive_handle == platform::kNoHandle) fail_system(run, kStatusOpen);
  run.archive = std::make_unique<ArchiveSource>(file_system, run.archive_handle);
}

}  // namespace

RunOptions parse_options(const std::vector<std::string>& args, platform::OutputStream& err) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    for (char c : arg) {
      if (c == 'f' || c == 'g') {
        std::optional<std::string>& path = c == 'f' ? options.archive_path : options.map_path;
        if (i + 1 < args.size()) {
          path = args[++i];
        } else {
          path.reset();
        }
        break;
      }
      if (c == 't') {
        options.list_names = true;
      } else if (c == 'x') {
        options.extract_files = true;
      } else if (c == 'v') {
        options.verbose_listing = true;
      } else if (c >= '1' && c <= '8') {
        options.dir_name_length = c - '0';
      } else if (c == '0' || c == '9') {
        options.dir_name_length = 8;
      } else {
        err.write(platform::format("Ignore unknown flag %c\n", c));
      }
    }
  }
  return options;
}

// The member loop. Before each member the keyboard is polled: a waiting
// key, or an interrupt, ends the run in order after the member in hand (an
// interrupt with the status of its signal). Then the member's header blocks
// are read (member_reader.h), each with the member reset to the header
// template, so that a failure while reading it names "Archive header":
//  - the end of the archive before a header (tested ahead of each member)
//    is the normal end; a test that fails is a failed read, status 5;
//  - a compressed archive is read through its decompressor (chosen once,
//    from the first block), and its stream is read to its end after the
//    end block; a damaged or cut stream is a failed read, status 5;
//  - a header block whose first byte is 0 (the end block) is the normal
//    end, whatever follows it;
//  - a header cut short by the end of the file is "is too short", status 6;
//  - extension headers (GNU long names, pax headers) are folded into the
//    member after them and are no members of their own: not extracted,
//    listed, counted or mapped; the end of the file right after one is the
//    normal end;
//  - anything else is decoded leniently into a member, never refused.
// Each member is extracted (with x), listed, and, unless it is a link,
// counted and its data region read: into its file when it has one, read
// and dropped otherwise. A link member has no data region; a sparse
// member's file is given its real size even when its data is empty.
//
// With workers, small members' files are made by them (parallel_files.h)
// and every text of the run passes through the held output, which writes
// it in archive order.
int run_extractor(const Platform& outside, const std::vector<std::string>& args) {
  HeldOutput held(outside.out, outside.err);
  const Platform platform{outside.file_system, outside.keyboard,    outside.process, held.out(),
                          held.err(),          outside.file_writer, outside.workers};
  Extractor run(platform);
  platform.err.write("Tape Archiver 1.0\n");
  if (args.empty()) fail_message(run, kStatusUsage, kUsageText);
  run.options = parse_options(args, platform.err);

  const RunOptions& options = run.options;
  platform::FileSystem& file_system = platform.file_system;
  if (!options.extract_files && !options.list_names) fail_message(run, kStatusUsage, kUsageText);
  if (!options.archive_path) fail_message(run, kStatusUsage, kUsageText);
  if (options.extract_files && !options.map_path) fail_message(run, kStatusUsage, kUsageText);
  open_files(run);
  run.block_buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
  if (!run.block_buffer) fail_message(run, kStatusMemory, "Not enough memory");
  const MemberRecord header = header_template();
  run.start_directory = file_system.current_dir();
  run.start_handle = file_system.hold_current_dir();
  if (run.start_handle == platform::kNoHandle) fail_system(run, kStatusDirectory);
  std::unique_ptr<ParallelFiles> files;
  if (options.extract_files && platform.file_writer != nullptr && platform.workers > 0 &&
      platform.file_writer->protect(*options.map_path)) {
    run.map_stream = held.adopt_map(std::move(run.map_stream));
    files = std::make_unique<ParallelFiles>(run, held, *platform.file_writer, platform.workers);
    if (files->active()) run.files = files.get();
  }

  bool key_pressed = false;
  while (!archive_at_end(run)) {
    if (platform.keyboard.abort_requested()) fail_aborted(run);
    if (platform.keyboard.key_waiting()) {
      platform.keyboard.read_key();
      key_pressed = true;
      break;
    }
    if (run.files) run.files->begin_member();
    platform.out.write("\n");
    if (!read_member_header(run, header)) break;
    extract_member(run);
    if (run.files) run.files->before_listing();
    list_member(run);
    if (!run.member.is_link()) {
      ++run.processed_count;
      if (run.member.data_size != 0 || run.member.is_sparse) copy_member_data(run);
    }
    finish_member(run);
    check_writes(run);
  }

  if (run.files) run.files->end_of_run();
  // A compressed stream is read to its end, so that its closing check is
  // made even when the tar data in it ended whole.
  if (!key_pressed && !run.archive->finish()) fail_archive(run);
  file_system.close(run.archive_handle);
  if (options.extract_files) run.map_stream->close();
  platform.out.flush();
  check_writes(run);
  run.block_buffer.reset();
  platform.err.write(
      platform::format("\nprocessed %ld file(s).\n", static_cast<long>(run.processed_count)));
  file_system.select_drive(run.start_directory[0] - 'A');
  if (!file_system.return_to_dir(run.start_handle)) return kStatusNoReturn;
  if (const int signal_number = platform.keyboard.interrupting_signal(); signal_number != 0) {
    return kStatusSignalBase + signal_number;
  }
  return run.log.skipped_members > 0 ? kStatusSkipped : kStatusOk;
}

}  // namespace kippa
