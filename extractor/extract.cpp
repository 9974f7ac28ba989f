/*
 * Plans where a member lands, walks there from the start directory, opens its file or leaves it to
 * the pool, and adds its line to the map file. The plan, the walk's position, the warnings already
 * given and the table of created files live in the run's log and carry over from member to member.
 * extract_member() leaves an open output handle for files that are not pooled, and finish_member()
 * must follow it to close that handle. A skipped member gets a warning but no map line.
 */
#include "extractor/extract.h"

#include "extractor/dos_name.h"
#include "extractor/dos_time.h"
#include "extractor/parallel_files.h"
#include "extractor/printable.h"
#include "extractor/split_path.h"
#include "platform/output_stream.h"

namespace kippa {
namespace {

void warn(Extractor& run, const std::string& text) { run.platform.err.write(text); }

void skip_member(Extractor& run, Skip skip) {
  warn(run, skip_text(run.member.name, skip));
  ++run.log.skipped_members;
}

// Where a member's map line is, as the created-files table keeps it: its
// offset (40 bits) and the length of the name that begins it (24 bits; a
// name is at most 1 MiB, the most of extension data), in bytes of the file.
std::uint64_t line_place(std::uint64_t offset, std::size_t name_bytes) {
  // For example, offset 5 and length 3 pack to 5 * 0x1000000 + 3 = 0x5000003; earlier_lands_at()
  // takes the two apart again.
  return offset << 24 | (name_bytes & 0xFFFFFF);
}

// Whether the member whose map line is at `place` landed at `landing`: its
// name, read back into `name`, maps there. A name that cannot be read back
// is taken at its hash's word.
bool earlier_lands_at(const Extractor& run, platform::TextWriter& map, std::uint64_t place,
                      std::string_view landing, std::string& name) {
  const std::size_t length = static_cast<std::size_t>(place & 0xFFFFFF);
  const std::string bytes = map.read_back(place >> 24, length);
  MemberRecord earlier;
  earlier.name = platform::text_from_file_form(bytes);
  name = earlier.name;
  // Only file members enter the table, and a file's landing follows from its name and
  // dir_name_length alone, so planning the name again gives the landing it had.
  return bytes.size() < length ||
         plan_member(earlier, run.options.dir_name_length).landing == landing;
}

}  // namespace

std::string skip_text(const std::string& name, Skip skip) {
  const char* reason = "";
  switch (skip) {
    case Skip::kClimbsOut: reason = "it climbs out of the extraction directory"; break;
    case Skip::kNoFile: reason = "it names no file"; break;
    case Skip::kPathTooLong: reason = "its mapped path is longer than 255 characters"; break;
    case Skip::kMapFile: reason = "its file would be the map file"; break;
    case Skip::kNone: break;
  }
  return platform::format("kippa: skipping %s: %s\n", printable(name).c_str(), reason);
}

void walk_to(Extractor& run, const std::vector<std::string>& directories) {
  platform::FileSystem& file_system = run.platform.file_system;
  ExtractionLog& log = run.log;
  // The last walk is continued only if all of it is a prefix of the new one: from A\B, the walk to
  // A\B\C enters just C, while the walk to A goes back to the start directory.
  bool on_the_way = log.walk_known && log.walked.size() <= directories.size();
  for (std::size_t i = 0; on_the_way && i < log.walked.size(); ++i) {
    on_the_way = log.walked[i] == directories[i];
  }
  if (!on_the_way) {
    log.walk_known = false;
    if (!file_system.return_to_dir(run.start_handle)) fail_system(run, kStatusDirectory);
    log.walked.clear();
    log.walk_known = true;
  }
  for (std::size_t i = log.walked.size(); i < directories.size(); ++i) {
    const std::string& name = directories[i];
    // Entering is tried first, so a directory is made only when it cannot be entered.
    if (!file_system.change_dir(name)) {
      // Until the walk stands where it should, nothing is known of it.
      log.walk_known = false;
      if (run.files && run.files->before_make_dir(directories, i)) {
        // With walk_known false, the nested call starts again from the start directory and walks
        // the whole way, so nothing is left to do here.
        walk_to(run, directories);
        return;
      }
      const bool made = file_system.make_dir(name);
      if (run.files) run.files->after_make_dir(name, made);
      if (!made || !file_system.change_dir(name)) {
        // Files of members before this one, made meanwhile by the pool,
        // may have taken what the directory needed: once those members
        // are settled as the one-at-a-time run leaves them, the walk is
        // tried again.
        if (run.files && run.files->settle()) {
          walk_to(run, directories);
          return;
        }
        fail_system(run, kStatusDirectory);
      }
      log.walk_known = true;
    }
    // Added only once the directory is entered, so `walked` names the current directory even if a
    // later step fails.
    log.walked.push_back(name);
  }
}

void append_to_landing_key(std::string& key, std::string_view name) {
  // The key is grown before its data pointer is taken, since growing may move it; for the same
  // reason `name` must not point into `key`.
  const std::size_t at = key.size();
  key.resize(at + name.size());
  char* out = key.data() + at;
  for (char c : name) *out++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

namespace {

// Maps the directories of `directory` into `plan` (its directories, the
// start of its mapped path and landing), unless they are those of the
// member before.
void plan_directories(std::string_view directory, int dir_name_length, MemberPlan& plan) {
  // Members of one directory often follow each other. Cutting both strings back to their saved
  // sizes drops the previous file's name, and the directories, the climb flag and the hash state
  // still hold.
  if (dir_name_length == plan.mapped_limit && directory == plan.mapped_from) {
    plan.mapped_path.resize(plan.directories_path_size);
    plan.landing.resize(plan.directories_landing_size);
    return;
  }
  plan.mapped_from.assign(directory);
  plan.mapped_limit = dir_name_length;
  plan.directories.clear();
  plan.directories_climb = false;
  plan.mapped_path.clear();
  plan.landing.clear();
  for_each_component(directory, [&](std::string_view component) {
    // map_component() leaves ".." as it is, so the climb is noted here and plan_member() turns it
    // into a skip.
    if (component == "..") plan.directories_climb = true;
    plan.directories.push_back(map_component(dir_name_length, component));
    const std::string& mapped = plan.directories.back();
    plan.mapped_path += mapped;
    plan.mapped_path += '\\';
    // A "." stays in the mapped path but adds nothing to the landing, so "./a" and "a" land at the
    // same place.
    if (mapped != ".") {
      append_to_landing_key(plan.landing, mapped);
      plan.landing += '\\';
    }
  });
  plan.directories_path_size = plan.mapped_path.size();
  plan.directories_landing_size = plan.landing.size();
  // The state after the directories is kept so that each file name is hashed on from here, without
  // hashing the directories again.
  plan.directories_hash_state = landing_hash_state(plan.landing);
  plan.directory_hash = landing_hash_from(plan.directories_hash_state, {});
}

}  // namespace

void plan_member(const MemberRecord& member, int dir_name_length, MemberPlan& plan) {
  plan.removed_separator = 0;
  plan.file.clear();

  const SplitPath split = split_path(member.name);
  plan.removed_drive.assign(split.drive_part);
  std::string_view directory = split.directory_part;
  // Just one leading separator is removed, and it is kept for the warning in extract_member().
  if (!directory.empty() && is_separator(directory[0])) {
    plan.removed_separator = directory[0];
    directory.remove_prefix(1);
  }
  plan_directories(directory, dir_name_length, plan);
  plan.skip = plan.directories_climb ? Skip::kClimbsOut : Skip::kNone;
  if (!member.is_directory) {
    const std::string_view base = base_name(member.name);
    // A last component ".." climbs out too, and this reason goes before the missing file name
    // tested next.
    if (base == "..") plan.skip = Skip::kClimbsOut;
    if (base.empty() && plan.skip == Skip::kNone) plan.skip = Skip::kNoFile;
    // File names keep at most 8 characters before the suffix, whatever dir_name_length is.
    if (!base.empty()) plan.file = map_component(8, base);
    plan.mapped_path += plan.file;
    append_to_landing_key(plan.landing, plan.file);
  } else if (plan.mapped_path.empty()) {
    // A directory member that maps to no components is the start directory itself; its landing
    // stays empty.
    plan.mapped_path = ".\\";
  }
  // Only the part of the landing after the directories is hashed here. For a directory member that
  // part is empty, so the result equals directory_hash.
  plan.landing_hash =
      landing_hash_from(plan.directories_hash_state,
                        std::string_view(plan.landing).substr(plan.directories_landing_size));
  // A path of 255 characters still passes and one of 256 is skipped; a reason found earlier is
  // kept.
  if (plan.skip == Skip::kNone && plan.mapped_path.size() > kMaxMappedPath) {
    plan.skip = Skip::kPathTooLong;
  }
}

MemberPlan plan_member(const MemberRecord& member, int dir_name_length) {
  MemberPlan plan;
  plan_member(member, dir_name_length, plan);
  return plan;
}

void extract_member(Extractor& run) {
  if (!run.options.extract_files) return;
  const MemberRecord& member = run.member;
  platform::OutputStream& out = run.platform.out;
  platform::FileSystem& file_system = run.platform.file_system;
  if (member.is_link()) out.write("LK ");
  out.write("c ");

  MemberPlan& plan = run.log.plan;
  plan_member(member, run.options.dir_name_length, plan);
  if (!plan.removed_drive.empty() && !run.log.warned_drive_part) {
    run.log.warned_drive_part = true;
    warn(run, platform::format("kippa: removing drive part \"%s\" from member names\n",
                               printable(plan.removed_drive).c_str()));
  }
  if (plan.removed_separator != 0 && !run.log.warned_leading_separator) {
    run.log.warned_leading_separator = true;
    warn(run, platform::format("kippa: removing leading \"%c\" from member names\n",
                               plan.removed_separator));
  }
  // Skipped before the walk, so no directory is made for the member.
  if (plan.skip != Skip::kNone) {
    skip_member(run, plan.skip);
    return;
  }

  // The pool is asked before the walk, but takes the file only after it, once the member's
  // directories have been entered.
  const bool to_pool = run.files && run.files->before_walk(plan);
  walk_to(run, plan.directories);
  const bool pooled = to_pool && run.files->take_file(plan);
  if (!member.is_directory && !pooled) {
    run.output_handle = file_system.create_file(plan.file);
    if (run.output_handle == platform::FileSystem::kProtectedFile) {
      // The handle must be cleared, or finish_member() would try to close kProtectedFile.
      run.output_handle = platform::kNoHandle;
      skip_member(run, Skip::kMapFile);
      return;
    }
    if (run.output_handle == platform::kNoHandle) fail_system(run, kStatusCreate);
  }
  if (!member.is_directory) {
    platform::TextWriter& map = *run.map_stream;
    // Where the map cannot be read back, the table keeps the landing's
    // whole hash in place of where the line is.
    const bool reads_back = map.reads_back();
    // The position is taken before this member's line is written, so it is the offset at which
    // that line will begin.
    const std::uint64_t place =
        reads_back ? line_place(map.position(), platform::text_file_bytes(member.name))
                   : plan.landing_hash;
    std::string earlier_name;  // as read back; unknown where the map is not
    const auto same_landing = [&](std::uint64_t earlier) {
      return reads_back ? earlier_lands_at(run, map, earlier, plan.landing, earlier_name)
                        : earlier == plan.landing_hash;
    };
    // The newer member takes the earlier one's place in the table, so a third file at the same
    // landing is reported as replacing the second.
    if (run.log.created_files.insert(plan.landing_hash, place, same_landing)) {
      warn(run, platform::format("kippa: %s replaces %s: both are stored as %s\n",
                                 printable(member.name).c_str(), printable(earlier_name).c_str(),
                                 printable(plan.mapped_path).c_str()));
    }

    // A link is stored as a file that holds the link's target name. A pooled file has no output
    // handle, so neither this nor the time is written here.
    if (!pooled && member.is_link()) {
      file_system.write(run.output_handle, member.link_name.data(), member.link_name.size());
    }
    if (!pooled && !file_system.set_file_time(run.output_handle, dos_time_word(member),
                                              dos_date_word(member))) {
      fail_system(run, kStatusFileTime);
    }
  }
  std::string& line = run.log.scratch;
  // The name must come first in the line: earlier_lands_at() reads it back from the line's offset.
  line.assign(member.name).append(" ").append(plan.mapped_path).append("\n");
  run.map_stream->write(line);
}

void finish_member(Extractor& run) {
  if (run.files && run.files->file_taken()) {
    run.files->finish_member(static_cast<std::size_t>(run.member.data_size));
  }
  // Directories, skipped members and pooled files have no handle to close.
  if (run.output_handle == platform::kNoHandle) return;
  const platform::Handle handle = run.output_handle;
  // Cleared before closing, so the run no longer holds this handle if closing fails and the
  // failure exit runs.
  run.output_handle = platform::kNoHandle;
  if (!run.platform.file_system.close_file(handle)) fail_system(run, kStatusFileTime);
}

}  // namespace kippa
