#include "extractor/run.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include "extractor/archive/block_reader.h"
#include "extractor/archive/member_reader.h"
#include "extractor/create/create.h"
#include "extractor/listing.h"
#include "extractor/naming/printable.h"
#include "extractor/parallel/held_output.h"
#include "extractor/parallel/parallel_files.h"
#include "extractor/progress_text.h"
#include "extractor/tree/extract.h"
#include "extractor/tree/member_files.h"
#include "platform/fat_format.h"
#include "platform/output_stream.h"

namespace kippa {

namespace {

// Opens the archive and creates the map file, refusing a map file that
// would be the archive before anything is emptied. The map is created only
// once the archive is open and its first block read: a run refused for its
// archive leaves a map file already there as it was, which may be the only
// record of an earlier tree's names. Paths are the host's, taken as they
// stand.
void open_files(Extractor& run) {
  const RunOptions& options = run.options;
  platform::FileSystem& file_system = run.platform.file_system;
  if (options.extract_files) {
    const bool map_is_archive =
        *options.archive_path == kStandardInput
            ? file_system.is_standard_input(*options.map_path)
            : file_system.same_file(*options.map_path, *options.archive_path);
    if (map_is_archive) {
      fail_message(run.failures, kStatusOpen,
                   platform::format("kippa: the map file %s is the archive\n",
                                    printable(*options.map_path).c_str()));
    }
  }
  const bool from_terminal = *options.archive_path == kStandardInput
                                 ? file_system.standard_input_is_terminal()
                                 : file_system.is_terminal(*options.archive_path);
  if (from_terminal) {
    fail_message(run.failures, kStatusUsage,
                 "kippa: refusing to read an archive from a terminal\n");
  }
  const RunBudget& budget = run.platform.budget;
  const bool beside_workers = options.extract_files && budget.workers > 0;
  open_archive(run.reader, *options.archive_path,
               Decoding{run.platform.file_writer, budget.decoders, beside_workers});
  if (options.extract_files) {
    run.extraction.map_stream = file_system.create_text(*options.map_path);
    if (!run.extraction.map_stream) {
      fail_system(run.failures, kStatusOpen,
                  platform::format("kippa: cannot create the map file %s\n",
                                   printable(*options.map_path).c_str()));
    }
    run.extraction.map_path = *options.map_path;
    run.extraction.log.landings.set_lines_read_back(run.extraction.map_stream->reads_back());
  }
}

// A listing into a pipe that its reader closed ends as other listing tools
// end there, by the signal; while extracting, the map must be whole, and
// the failure is reported.
void check_output(Extractor& run) {
  if (!run.options.extract_files && run.platform.out.write_error() == EPIPE) {
    run.platform.process.exit_by_broken_pipe();
  }
  check_writes(run.extraction);
}

// The directory of `C` as change_dir() takes it: a path (which may lead
// through a symbolic link, as the user typed it), never a lone component.
std::string directory_path(const std::string& directory) {
  return directory.find('/') == std::string::npos ? "./" + directory : directory;
}

// Enters the directory of `C`, or ends the run: the tree is made below it.
void enter_directory(Extractor& run, const std::string& directory) {
  if (!run.platform.file_system.change_dir(directory_path(directory))) {
    fail_system(
        run.failures, kStatusDirectory,
        platform::format("kippa: cannot enter the directory %s\n", printable(directory).c_str()));
  }
}

// Tries the directory of `C` before the map is emptied or the archive
// read, and comes back: the paths of `f` and `g` are taken from here.
void check_directory(Extractor& run, const std::string& directory) {
  platform::FileSystem& file_system = run.platform.file_system;
  const platform::Handle start = file_system.hold_current_dir();
  if (start == platform::kNoHandle) fail_system(run.failures, kStatusDirectory);
  enter_directory(run, directory);
  if (!file_system.return_to_dir(start)) fail_system(run.failures, kStatusNoReturn);
  file_system.close(start);
}

// With i, the tree goes into the FAT image instead: opened (or made, with
// s) and checked before the map is created or anything is written. The
// image is written by the main thread alone, in the order that keeps it
// whole (platform/fat_volume.h).
void attach_image(Extractor& run) {
  const RunOptions& options = run.options;
  const FailureExits& failures = run.failures;
  if (!options.image_path) {
    if (options.image_size || options.long_names) {
      fail_message(failures, kStatusUsage,
                   std::string("kippa: s and l go with i IMAGE\n") + kUsageText);
    }
    return;
  }
  if (!options.extract_files) {
    fail_message(failures, kStatusUsage, std::string("kippa: i IMAGE needs x\n") + kUsageText);
  }
  if (options.directory) {
    fail_message(failures, kStatusUsage,
                 std::string("kippa: C DIR and i IMAGE do not go together\n") + kUsageText);
  }
  std::uint64_t size = 0;
  if (options.image_size && !platform::fat::parse_image_size(*options.image_size, size)) {
    fail_message(failures, kStatusUsage,
                 platform::format("kippa: s %s: a size is 160K, 180K, 320K, 360K, 720K, 1200K, "
                                  "1440K, 2880K, or 4M to 128G\n",
                                  printable(*options.image_size).c_str()));
  }
  const std::string& path = *options.image_path;
  std::string error;
  platform::ImageFileSystem* image = run.platform.image;
  const platform::ImageFileSystem::Attach attached =
      image == nullptr ? platform::ImageFileSystem::Attach::kCannotOpen
                       : image->attach(path, size, options.long_names, &run.platform.err, error);
  if (attached == platform::ImageFileSystem::Attach::kNoFat) {
    fail_message(failures, kStatusNoFat,
                 platform::format("kippa: %s %s\n", printable(path).c_str(), error.c_str()));
  }
  if (attached == platform::ImageFileSystem::Attach::kCannotOpen) {
    fail_message(failures, kStatusOpen,
                 platform::format("kippa: the image %s %s\n", printable(path).c_str(),
                                  error.empty() ? "cannot be written here" : error.c_str()));
  }
  run.platform.budget.workers = 0;
  run.extraction.archive_names = options.long_names;
}

// What the first interrupt says while no member is in hand (a header is
// being read): the run stops before the next member.
constexpr char kInterruptedBetweenMembers[] =
    "kippa: interrupted; interrupt again to stop at once\n";

// The end of a run that only answered --help or --version.
int finish_request(Extractor& run) {
  run.platform.out.flush();
  check_output(run);
  return kStatusOk;
}

// Reads the command line and answers what needs no archive: the usage,
// --help and --version, and the way back (c), which writes an archive of
// the tree. Returns the status of a run answered here; otherwise every
// option is checked and the archive is to be read.
std::optional<int> read_command_line(Extractor& run, const std::vector<std::string>& args) {
  const Platform& platform = run.platform;
  const FailureExits& failures = run.failures;
  if (args.empty()) fail_message(failures, kStatusUsage, kUsageText);
  run.options = parse_options(args, platform.err);

  const RunOptions& options = run.options;
  if (options.request == RunOptions::Request::kHelp) {
    platform.out.write(help_text());
    return finish_request(run);
  }
  if (options.request == RunOptions::Request::kVersion) {
    platform.out.write("kippa 1.0\n");
    return finish_request(run);
  }
  if (!options.refusal.empty()) fail_message(failures, kStatusUsage, options.refusal);
  if (options.create_archive) {
    if (options.extract_files || options.list_names || !options.archive_path || !options.map_path ||
        platform.tree_files == nullptr) {
      fail_message(failures, kStatusUsage,
                   std::string("kippa: c goes with g MAP and f NEW, and with neither t nor x\n") +
                       kUsageText);
    }
    if (options.image_size || options.long_names || (options.image_path && options.directory)) {
      fail_message(failures, kStatusUsage,
                   std::string("kippa: c reads an image with i IMAGE alone, without s, l or C\n") +
                       kUsageText);
    }
    const CreateRequest request{*options.archive_path, *options.map_path, options.old_archive_path,
                                options.directory, options.image_path};
    return create_archive(
        CreatePlatform{*platform.tree_files, platform.file_system, platform.err, run.failures},
        request);
  }
  run.selection = Selection(options.patterns, platform.utf8_classes);
  if (!options.extract_files && !options.list_names) {
    fail_message(failures, kStatusUsage, kUsageText);
  }
  if (!options.archive_path) fail_message(failures, kStatusUsage, kUsageText);
  if (options.extract_files && !options.map_path) {
    fail_message(failures, kStatusUsage,
                 std::string("kippa: x needs a map file: g MAP\n") + kUsageText);
  }
  return std::nullopt;
}

// Opens what the run reads and writes: the directory of C tried, the
// image attached, the archive opened and the map created (open_files),
// the block buffer made, and the start directory held, from which every
// walk begins.
void open_run(Extractor& run) {
  const RunOptions& options = run.options;
  platform::FileSystem& file_system = run.platform.file_system;
  Extraction& extraction = run.extraction;
  if (options.directory) check_directory(run, *options.directory);
  attach_image(run);
  extraction.dir_name_length = options.dir_name_length;
  extraction.keep_short_names = options.keep_short_names;
  run.reader.seek_over_data = !options.extract_files;
  open_files(run);
  make_block_buffer(run.reader);
  if (options.directory) enter_directory(run, *options.directory);
  extraction.start_directory = file_system.current_dir();
  extraction.start_handle = file_system.hold_current_dir();
  if (extraction.start_handle == platform::kNoHandle) fail_system(run.failures, kStatusDirectory);
}

// Who makes the members' files: the workers where the run extracts and
// has them, the main thread alone otherwise. The failure exits let the
// chosen one settle first.
struct ChosenFiles {
  OneThreadFiles one_thread;
  std::unique_ptr<ParallelFiles> parallel;
  MemberFiles* files = &one_thread;
};

void choose_member_files(Extractor& run, HeldOutput& held, ChosenFiles& chosen) {
  const Platform& platform = run.platform;
  const RunOptions& options = run.options;
  // The workers' memory is tried once the archive is open (its decoding
  // threads have what they take) and before anything of theirs is made.
  if (options.extract_files && platform.file_writer != nullptr && platform.budget.workers > 0 &&
      !workers_memory_left(run.reader)) {
    run.platform.budget.workers = 0;
  }
  if (options.extract_files && platform.file_writer != nullptr && platform.budget.workers > 0 &&
      platform.file_writer->protect(*options.map_path)) {
    run.extraction.map_stream = held.adopt_map(std::move(run.extraction.map_stream));
    chosen.parallel = std::make_unique<ParallelFiles>(
        run.reader, run.extraction, held, *platform.file_writer, platform.budget.workers);
    if (chosen.parallel->active()) chosen.files = chosen.parallel.get();
  }
  run.failures.before_failure = chosen.files;
  if (options.extract_files) run.failures.after_failure = &run.extraction.ledger;
}

// One member taken: extracted (with x), listed, and, unless it is a link,
// counted and its data region read; a volume label is only listed and its
// data read.
void take_member(Extractor& run, MemberFiles& files, const MemberRecord& member) {
  // A volume label is listed alone: no file, no map line, not counted.
  const bool label = member.type_flag == kTypeVolumeLabel;
  if (!label) ++run.members_taken;
  if (run.options.extract_files && !label) extract_member(run.extraction, files, member);
  files.before_listing();
  list_member(run.platform.out, member, run.options);
  if (!member.is_link()) {
    if (!label) ++run.processed_count;
    if (member.data_size != 0 || member.is_sparse) {
      write_member_data(run.extraction, files, run.reader);
    }
  }
  finish_member(run.extraction, files, member);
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
// counted and its data region read (a volume label is only listed and its
// data read): into its file when it has one, read
// and dropped otherwise. A link member has no data region; a sparse
// member's file is given its real size even when its data is empty. With
// patterns (selection.h), a member that none of them matches is passed
// over as a listing passes over data: no text, no map line, not counted.
//
// Every step of the loop calls `files` alike, the MemberFiles
// (tree/member_files.h) that choose_member_files() chose: with workers,
// small members' files are made by them (parallel/) and every text of the
// run passes through the held output, which writes it in archive order.
//
// True when a key (or an interrupt) stopped the run before the archive's
// end.
bool read_members(Extractor& run, MemberFiles& files) {
  const Platform& platform = run.platform;
  ArchiveReader& reader = run.reader;
  const MemberRecord header = header_template();
  // With patterns, the line feed that begins a member's line waits until
  // the member is taken; the end block gets its own as before.
  const bool selecting = !run.selection.takes_all();
  platform.keyboard.set_interrupt_text(kInterruptedBetweenMembers);
  if (platform.progress != nullptr) {
    std::atomic<std::int32_t>& done = run.members_done;
    platform.progress->start(reader.archive_handle, [&done](const auto& figures) {
      return progress_text(figures, done.load(std::memory_order_relaxed));
    });
  }
  while (!archive_at_end(reader)) {
    if (platform.keyboard.abort_requested()) fail_aborted(run.failures);
    // The key is left on the terminal, for the shell to read.
    if (platform.keyboard.key_waiting()) {
      const int signal_number = platform.keyboard.interrupting_signal();
      const std::string by =
          signal_number == 0 ? "a key" : platform.keyboard.signal_name(signal_number);
      platform.err.write(platform::format(
          "kippa: stopped by %s after %ld members; the rest of the archive was not read\n",
          by.c_str(), static_cast<long>(run.members_taken)));
      return true;
    }
    files.begin_member();
    if (!selecting) platform.out.write("\n");
    if (!read_member_header(reader, header)) {
      if (selecting) platform.out.write("\n");
      break;
    }
    const MemberRecord& member = reader.member;
    if (selecting && !run.selection.takes(member.name)) {
      if (!member.is_link()) drop_data(reader, member.data_size);
      continue;
    }
    if (selecting) platform.out.write("\n");
    platform.keyboard.set_interrupt_text(
        platform::format("kippa: interrupted; finishing %s, interrupt again to stop at once\n",
                         printable(member.name).c_str()));
    take_member(run, files, member);
    platform.keyboard.set_interrupt_text(kInterruptedBetweenMembers);
    run.members_done.store(run.members_taken, std::memory_order_relaxed);
    check_output(run);
  }
  return false;
}

// The end of the run: every file made and dated, the archive read to its
// end and closed, the map closed, the summary, and back to the start
// directory. Returns the run's status.
int end_run(Extractor& run, MemberFiles& files, bool key_pressed) {
  const Platform& platform = run.platform;
  const RunOptions& options = run.options;
  platform::FileSystem& file_system = platform.file_system;
  ArchiveReader& reader = run.reader;
  Extraction& extraction = run.extraction;
  files.end_of_run();
  // Every file is made: the directories get their members' times.
  if (options.extract_files) set_directory_times(extraction);
  // A compressed stream is read to its end, so that its closing check is
  // made even when the tar data in it ended whole.
  if (!key_pressed && !reader.source->finish()) fail_archive(reader);
  // The progress line reads the archive's position until it stops.
  if (platform.progress != nullptr) platform.progress->stop();
  close_archive(reader);
  // The map's lines are written out before its failure is looked for, and
  // the file closed after: a failure exit can still cut it back.
  if (options.extract_files) {
    platform::TextWriter& map = *extraction.map_stream;
    map.cut_back(map.position());
  }
  platform.out.flush();
  check_output(run);
  if (options.extract_files) {
    extraction.map_stream->close();
    check_writes(extraction);
  }
  reader.block_buffer.reset();
  if (!key_pressed) {
    for (const std::string& pattern : run.selection.not_found()) {
      platform.err.write(
          platform::format("kippa: %s: not found in archive\n", printable(pattern).c_str()));
    }
  }
  platform.err.write(
      platform::format("\nprocessed %ld file(s).\n", static_cast<long>(run.processed_count)));
  file_system.select_drive(extraction.start_directory[0] - 'A');
  if (!file_system.return_to_dir(extraction.start_handle)) return kStatusNoReturn;
  if (const int signal_number = platform.keyboard.interrupting_signal(); signal_number != 0) {
    return kStatusSignalBase + signal_number;
  }
  // A run stopped by a key left the rest of the archive unread, as one
  // that skipped a member left it out: a command after `&&` must not run.
  const bool lost = key_pressed || extraction.log.skipped_members > 0 ||
                    extraction.log.untimed_directories > 0 ||
                    (!key_pressed && !run.selection.not_found().empty());
  return lost ? kStatusSkipped : kStatusOk;
}

}  // namespace

// The run's steps, in order; every text of the run passes through the
// held output, which writes it in archive order where workers make files.
int run_extractor(const Platform& outside, const std::vector<std::string>& args) {
  HeldOutput held(outside.out, outside.err);
  const Platform platform{outside.file_system, outside.keyboard,     outside.process,
                          held.out(),          held.err(),           outside.file_writer,
                          outside.budget,      outside.utf8_classes, outside.tree_files,
                          outside.image,       outside.progress};
  Extractor run(platform);
  platform.err.write("Tape Archiver 1.0\n");
  if (const std::optional<int> answered = read_command_line(run, args)) return *answered;
  open_run(run);
  ChosenFiles chosen;
  choose_member_files(run, held, chosen);
  const bool key_pressed = read_members(run, *chosen.files);
  return end_run(run, *chosen.files, key_pressed);
}

}  // namespace kippa
