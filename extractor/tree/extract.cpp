/*
 * Carries each member from its record to a file on disk and a line in the map. extract_member()
 * plans the mapped names, walks to the directory, opens the file and writes the map line;
 * write_member_data() then copies or drops the data, and finish_member() closes the file. The
 * three share extraction.output_handle, which is kNoHandle for a member without a file of its own
 * here, and log.plan, which must stay unchanged until the member is finished. Files are created by
 * bare name in the current directory, so log.walked has to match where that directory stands.
 * set_directory_times() comes after the last member.
 */
#include "extractor/tree/extract.h"

#include "extractor/archive/block_reader.h"
#include "extractor/failures.h"
#include "extractor/naming/dos_time.h"
#include "extractor/naming/printable.h"
#include "extractor/naming/split_path.h"
#include "extractor/tree/file_failures.h"
#include "extractor/tree/file_sink.h"
#include "extractor/tree/placement.h"
#include "mapfile/map_line.h"
#include "platform/output_stream.h"

namespace kippa {
namespace {

void warn(Extraction& extraction, const std::string& text) { extraction.err.write(text); }

// Callers return right after this, before the map line is written and with no output handle set,
// so the member's data is later read and dropped.
void skip_member(Extraction& extraction, const MemberRecord& member, Skip skip) {
  warn(extraction, skip_text(member.name, skip));
  ++extraction.log.skipped_members;
}

// Warns of each component of the member's mapped path that is no valid 8.3
// name, once per component in the run.
void warn_of_dos_names(Extraction& extraction, const MemberRecord& member) {
  const MemberPlan& plan = extraction.log.plan;
  const auto check = [&](const std::string& name, std::size_t path_end) {
    if (is_dos_83_name(name)) return;
    if (!extraction.log.warned_names.insert(plan.mapped_path.substr(0, path_end)).second) return;
    warn(extraction, platform::format("kippa: %s: its DOS name %s is no valid 8.3 name\n",
                                      printable(member.name).c_str(), printable(name).c_str()));
  };
  // The directories of the member before, checked then, are not again.
  const std::string_view directories =
      std::string_view(plan.mapped_path).substr(0, plan.directories_path_size);
  std::string& checked = extraction.log.checked_directories;
  // Only the last directories are remembered; on a return to earlier ones the loop runs again, and
  // warned_names keeps the warnings from repeating.
  if (directories != checked) {
    std::size_t path_end = 0;
    for (const std::string& directory : plan.directories) {
      path_end += directory.size() + 1;
      check(directory, path_end);
    }
    checked.assign(directories);
  }
  if (!plan.file.empty()) check(plan.file, plan.mapped_path.size());
}

// The map's form of the first `count` of `directories`, each followed by
// a backslash.
std::string directories_path(const std::vector<std::string>& directories, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path.append(directories[i]).append("\\");
  return path;
}

}  // namespace

// Goes on from log.walked when that is a prefix of the target, else starts again from the start
// handle. After A\B, the target A\B\C enters only C, while A\D or A alone goes back to the start
// first.
void walk_to(Extraction& extraction, MemberFiles& files,
             const std::vector<std::string>& directories) {
  platform::FileSystem& file_system = extraction.file_system;
  ExtractionLog& log = extraction.log;
  // The size test also guards the loop below, which indexes `directories` by positions in
  // `walked`.
  bool on_the_way = log.walk_known && log.walked.size() <= directories.size();
  for (std::size_t i = 0; on_the_way && i < log.walked.size(); ++i) {
    on_the_way = log.walked[i] == directories[i];
  }
  if (!on_the_way) {
    log.walk_known = false;
    if (!file_system.return_to_dir(extraction.start_handle)) {
      fail_system(extraction.failures, failure_status(Failure::kWalkBack));
    }
    log.walked.clear();
    log.walk_known = true;
  }
  for (std::size_t i = log.walked.size(); i < directories.size(); ++i) {
    const std::string& name = directories[i];
    if (!file_system.change_dir(name)) {
      // Until the walk stands where it should, nothing is known of it.
      log.walk_known = false;
      // With walk_known unset, the new call begins at the start directory. The recursion ends only
      // once the directory can be entered or before_make_dir() and settle() answer false.
      if (files.before_make_dir(directories, i)) {
        walk_to(extraction, files, directories);
        return;
      }
      // The archive's name is told just before make_dir(), since it applies to the next entry
      // made.
      if (extraction.archive_names && i < extraction.archive_directories.size()) {
        file_system.name_next(extraction.archive_directories[i]);
      }
      const bool made = file_system.make_dir(name);
      files.after_make_dir(name, made);
      if (!made || !file_system.change_dir(name)) {
        // Files of members before this one, made meanwhile by the pool,
        // may have taken what the directory needed: once those members
        // are settled as the one-at-a-time run leaves them, the walk is
        // tried again.
        if (files.settle()) {
          walk_to(extraction, files, directories);
          return;
        }
        fail_system(extraction.failures, failure_status(Failure::kMakeDirectory),
                    failure_text(Failure::kMakeDirectory,
                                 {printable(directories_path(directories, i + 1))}));
      }
      log.walk_known = true;
    }
    // Added only after the directory was entered, so `walked` matches the current directory after
    // each step.
    log.walked.push_back(name);
  }
}

// The order matters: directories are placed, walked to and recorded before the file is placed. A
// file skipped at place_file() or as the map file may therefore leave directories behind that were
// made for it, but no map line.
void extract_member(Extraction& extraction, MemberFiles& files, const MemberRecord& member) {
  platform::OutputStream& out = extraction.out;
  platform::FileSystem& file_system = extraction.file_system;
  ExtractionLog& log = extraction.log;
  if (member.is_link()) out.write("LK ");
  out.write("c ");

  MemberPlan& plan = log.plan;
  plan_member(member, extraction.dir_name_length, plan, extraction.keep_short_names);
  if (!plan.removed_drive.empty() && !log.warned_drive_part) {
    log.warned_drive_part = true;
    warn(extraction, platform::format("kippa: removing drive part \"%s\" from member names\n",
                                      printable(plan.removed_drive).c_str()));
  }
  if (plan.removed_separator != 0 && !log.warned_leading_separator) {
    log.warned_leading_separator = true;
    warn(extraction, platform::format("kippa: removing leading \"%c\" from member names\n",
                                      plan.removed_separator));
  }
  if (plan.skip != Skip::kNone) {
    skip_member(extraction, member, plan.skip);
    return;
  }
  if (!place_directories(extraction, member, plan)) {
    skip_member(extraction, member, Skip::kPathTooLong);
    return;
  }
  warn_of_dos_names(extraction, member);

  if (extraction.archive_names) {
    std::vector<std::string_view>& names = extraction.archive_directories;
    // These are views into the member's name, good only while that name lives. walk_to() pairs
    // them by index with plan.directories, so a leading separator, which names no directory, is
    // taken off first.
    names.clear();
    std::string_view directory = split_path(member.name).directory_part;
    if (!directory.empty() && is_separator(directory[0])) directory.remove_prefix(1);
    for_each_component(directory, [&](std::string_view component) { names.push_back(component); });
  }
  // Asked before the walk, and the answer is kept: take_file() is called further down only if this
  // was true.
  const bool elsewhere = files.before_walk(member, plan);
  walk_to(extraction, files, plan.directories);
  record_directories(extraction, plan);
  if (!member.is_directory && !place_file(extraction, member, plan)) {
    skip_member(extraction, member, Skip::kPathTooLong);
    return;
  }
  const bool taken = elsewhere && files.take_file(member, plan);
  platform::Handle& output = extraction.output_handle;
  if (!member.is_directory && !taken) {
    if (extraction.archive_names) file_system.name_next(base_name(member.name));
    output = file_system.create_file(plan.file);
    if (output == platform::FileSystem::kProtectedFile) {
      // The special value is no open file; left in place, write_member_data() would write to it
      // and finish_member() would close it.
      output = platform::kNoHandle;
      skip_member(extraction, member, Skip::kMapFile);
      return;
    }
    if (output == platform::kNoHandle) {
      fail_file(extraction.failures, platform::FileStep::kCreate, member.name, plan.mapped_path);
    }
  }
  // A directory member with no mapped directories is not recorded: set_directory_times() cuts the
  // last character off each entry and so needs it not to be empty.
  if (member.is_directory && !plan.directories.empty()) {
    log.directory_times.record(
        std::string_view(plan.mapped_path).substr(0, plan.directories_path_size),
        dos_time_word(member), dos_date_word(member));
  }
  if (!member.is_directory) {
    record_file(extraction, member, plan);

    // The result of the link text's write is not tested, as the design of
    // extraction has it: a link file left short by a full disk is not
    // reported.
    if (!taken && member.is_link()) {
      file_system.write(output, member.link_name.data(), member.link_name.size());
    }
    // The time is set while the file is still open and, for a file that is no link, before its
    // data is written.
    if (!taken &&
        !file_system.set_file_time(output, dos_time_word(member), dos_date_word(member))) {
      fail_file(extraction.failures, platform::FileStep::kTime, member.name, plan.mapped_path);
    }
  }
  std::string& line = log.scratch;
  mapfile::form_line(line, member.name, plan.mapped_path);
  platform::TextWriter& map = *extraction.map_stream;
  // Taken before the write: the ledger needs where the line starts as well as where it ends, to
  // cut the map back to a whole line after a failure.
  const std::uint64_t line_start = map.position();
  log.landings.files.add_line(line_start, mapfile::file_bytes(member.name),
                              member.name.find_first_of(" \n") == std::string::npos);
  map.write(line);
  if (member.is_directory) {
    extraction.ledger.add_line(line_start, map.position(), std::string_view());
  } else {
    // Built from the plan's parts because the mapped path may begin with a drive part or a
    // backslash, while the ledger walks from the start directory. Directories A and B with file
    // C.TXT give A\B\C.TXT.
    std::string& walk = log.walk_scratch;
    walk.clear();
    for (const std::string& directory : plan.directories) walk.append(directory).append("\\");
    walk.append(plan.file);
    extraction.ledger.add_line(line_start, map.position(), walk);
  }
}

// Walks to each parent from the start handle by itself, without walk_to(), so that a missing
// directory is not made again and a failure costs a warning, not the run. walk_known is unset
// because these walks move the current directory without updating `walked`.
void set_directory_times(Extraction& extraction) {
  platform::FileSystem& file_system = extraction.file_system;
  ExtractionLog& log = extraction.log;
  log.walk_known = false;
  for (const DirectoryTimes::Entry& entry : log.directory_times.entries()) {
    // The walk to the directory's parent, then the directory itself.
    std::string_view rest = entry.directories;
    rest.remove_suffix(1);
    const std::size_t last = rest.rfind('\\');
    const std::string name(last == std::string_view::npos ? rest : rest.substr(last + 1));
    bool reached = file_system.return_to_dir(extraction.start_handle);
    while (reached && last != std::string_view::npos && rest.size() > name.size()) {
      const std::size_t end = rest.find('\\');
      reached = file_system.change_dir(std::string(rest.substr(0, end)));
      rest.remove_prefix(end + 1);
    }
    if (reached && file_system.set_dir_time(name, entry.time_word, entry.date_word)) continue;
    ++log.untimed_directories;
    warn(extraction,
         platform::format("kippa: cannot set the time of the directory %s: %s\n",
                          printable(entry.directories).c_str(), file_system.error_text().c_str()));
  }
}

// own_file is built even without a handle, but is then not offered: data_sink() gets null. It
// keeps views of the member's name and the mapped path, so neither may change during the copy.
void write_member_data(Extraction& extraction, MemberFiles& files, ArchiveReader& reader) {
  const MemberRecord& member = reader.member;
  FileSink own_file(extraction.file_system, extraction.failures, extraction.output_handle,
                    member.name, extraction.log.plan.mapped_path);
  const bool has_file = extraction.output_handle != platform::kNoHandle;
  kippa::copy_member_data(reader, files.data_sink(has_file ? &own_file : nullptr));
}

void finish_member(Extraction& extraction, MemberFiles& files, const MemberRecord& member) {
  // Told of every member that comes here, also one with no file of its own, hence before the test
  // of the handle.
  files.finish_member(static_cast<std::size_t>(member.data_size));
  if (extraction.output_handle == platform::kNoHandle) return;
  const platform::Handle handle = extraction.output_handle;
  // Cleared before the close, so that neither a failure exit nor the next member finds a handle
  // already closed.
  extraction.output_handle = platform::kNoHandle;
  if (!extraction.file_system.close_file(handle)) {
    fail_file(extraction.failures, platform::FileStep::kTime, member.name,
              extraction.log.plan.mapped_path);
  }
}

}  // namespace kippa
