/*
 * Turns a member's name into its plan: the directories to enter, the file name, the path for the
 * map, the landing with its hashes, and a reason to skip. The directory part is mapped first and
 * kept in the plan, so a run of members in one directory maps it once and only the file name is
 * added anew. The skip tests come last and in order, so the first reason found is usually the one
 * reported. Planning changes nothing but the plan.
 */
#include "extractor/naming/member_plan.h"

#include "extractor/naming/landing.h"
#include "extractor/naming/printable.h"
#include "extractor/naming/split_path.h"
#include "mapfile/dos_names.h"
#include "mapfile/mapped_name.h"
#include "platform/output_stream.h"

namespace kippa {

namespace {

// The ASCII characters that DOS forbids in a name, a bit each (bit c of
// word c / 64).
constexpr std::uint64_t forbidden_bits(int word) {
  std::uint64_t bits = 0;
  for (char c : std::string_view("\"*+,/:;<=>?[\\]|")) {
    // For example '*' is 42, bit 42 of word 0, and '|' is 124, bit 60 of word 1.
    if (c / 64 == word) bits |= std::uint64_t{1} << (c % 64);
  }
  return bits;
}
constexpr std::uint64_t kForbidden[2] = {forbidden_bits(0), forbidden_bits(1)};

}  // namespace

// One pass over the name: it is checked for every member extracted.
bool is_dos_83_name(std::string_view name) {
  if (name == "." || name == "..") return true;
  std::size_t stop = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Bytes from 0x7F up are turned away before the table is read, so c / 64 is 0 or 1 there. A
    // second full stop fails at once.
    if (c == '.') {
      if (stop != std::string_view::npos) return false;
      stop = i;
    } else if (c <= ' ' || c >= 0x7F || (kForbidden[c / 64] >> (c % 64) & 1) != 0) {
      return false;
    }
  }
  const std::size_t base = stop == std::string_view::npos ? name.size() : stop;
  // "GAME.EXE" has its stop at 4: a base of 4 and an extension of 8 - 4 - 1 = 3. ".bat" fails for
  // its empty base, while "name." passes with an empty extension.
  return base > 0 && base <= 8 && (stop == std::string_view::npos || name.size() - stop - 1 <= 3);
}

std::string skip_text(const std::string& name, Skip skip) {
  const char* reason = "";
  switch (skip) {
    case Skip::kClimbsOut: reason = "it climbs out of the extraction directory"; break;
    case Skip::kNoFile: reason = "it names no file"; break;
    case Skip::kPathTooLong: reason = "its mapped path is longer than 255 characters"; break;
    // plan_member does not set this reason itself.
    case Skip::kMapFile: reason = "its file would be the map file"; break;
    case Skip::kLineBreak:
      reason = "its name holds a line break, which the map file cannot record";
      break;
    case Skip::kNone: break;
  }
  // The name comes from the archive, so its control characters are escaped before it reaches the
  // terminal.
  return platform::format("kippa: skipping %s: %s\n", printable(name).c_str(), reason);
}

namespace {

// Maps the directories of `directory` into `plan` (its directories, the
// start of its mapped path and landing), unless they are those of the
// member before.
// The stored name of `component`: itself where it is kept, else mapped.
std::string stored_name(int limit, std::string_view component, bool keep_short_names) {
  if (keep_short_names && mapfile::is_short_name(component)) return std::string(component);
  return mapfile::map_component(limit, component);
}

void plan_directories(std::string_view directory, int dir_name_length, bool keep_short_names,
                      MemberPlan& plan) {
  // All three inputs of the mapping must match for it to be reused. A fresh plan has mapped_limit
  // 0, so with a limit of 1 to 8 the first member is mapped even when its directory is empty,
  // which sets the hash state that plan_member reads.
  if (dir_name_length == plan.mapped_limit && keep_short_names == plan.mapped_keeping &&
      directory == plan.mapped_from) {
    // Cuts off the file name that the member before appended, or its ".\"; the hashes and
    // directories_climb still hold as they are.
    plan.mapped_path.resize(plan.directories_path_size);
    plan.landing.resize(plan.directories_landing_size);
    return;
  }
  // A copy is kept, because directory only views the current member's name and the comparison is
  // made with the next one.
  plan.mapped_from.assign(directory);
  plan.mapped_limit = dir_name_length;
  plan.mapped_keeping = keep_short_names;
  plan.directories.clear();
  plan.directories_climb = false;
  plan.mapped_path.clear();
  plan.landing.clear();
  for_each_component(directory, [&](std::string_view component) {
    // Only noted here, not in plan.skip, so that later members that reuse these directories are
    // skipped too.
    if (component == "..") plan.directories_climb = true;
    plan.directories.push_back(stored_name(dir_name_length, component, keep_short_names));
    const std::string& mapped = plan.directories.back();
    plan.mapped_path += mapped;
    plan.mapped_path += '\\';
    // A "." stays in the mapped path and in directories but not in the landing, so "a/./b" and
    // "a/b" land at the same place.
    if (mapped != ".") {
      append_to_landing_key(plan.landing, mapped);
      plan.landing += '\\';
    }
  });
  // These sizes mark where the directories end; they must be taken before plan_member appends a
  // file name.
  plan.directories_path_size = plan.mapped_path.size();
  plan.directories_landing_size = plan.landing.size();
  plan.directories_hash_state = landing_hash_state(plan.landing);
  plan.directory_hash = landing_hash_from(plan.directories_hash_state, {});
}

}  // namespace

void plan_member(const MemberRecord& member, int dir_name_length, MemberPlan& plan,
                 bool keep_short_names) {
  // What a reused plan holds from the last member is cleared here or overwritten below; a
  // directory member sets no file, so file must be emptied.
  plan.removed_separator = 0;
  plan.file.clear();

  const SplitPath split = split_path(member.name);
  plan.removed_drive.assign(split.drive_part);
  std::string_view directory = split.directory_part;
  // One separator is removed and remembered. Further leading ones need no care, as
  // for_each_component passes over empty runs.
  if (!directory.empty() && is_separator(directory[0])) {
    plan.removed_separator = directory[0];
    directory.remove_prefix(1);
  }
  plan_directories(directory, dir_name_length, keep_short_names, plan);
  plan.skip = plan.directories_climb ? Skip::kClimbsOut : Skip::kNone;
  if (!member.is_directory) {
    const std::string_view base = base_name(member.name);
    // A base of ".." overrides whatever was set, while an empty base gives kNoFile only if the
    // directories did not already climb out.
    if (base == "..") plan.skip = Skip::kClimbsOut;
    if (base.empty() && plan.skip == Skip::kNone) plan.skip = Skip::kNoFile;
    if (!base.empty()) plan.file = stored_name(8, base, keep_short_names);
    plan.mapped_path += plan.file;
    append_to_landing_key(plan.landing, plan.file);
  } else if (plan.mapped_path.empty()) {
    // A directory member with no components, such as "/", would otherwise record an empty path.
    // The landing stays empty.
    plan.mapped_path = ".\\";
  }
  // Hashes only what follows the directories, going on from their saved state; the result equals
  // landing_hash(plan.landing). For a directory member nothing follows, so it equals
  // directory_hash.
  plan.landing_hash =
      landing_hash_from(plan.directories_hash_state,
                        std::string_view(plan.landing).substr(plan.directories_landing_size));
  if (plan.skip == Skip::kNone && plan.mapped_path.size() > kMaxMappedPath) {
    plan.skip = Skip::kPathTooLong;
  }
  // The stored name is searched, not the mapped path, since the map line records the archive path
  // as well.
  if (plan.skip == Skip::kNone && (member.name.find('\n') != std::string::npos ||
                                   member.name.find('\r') != std::string::npos)) {
    plan.skip = Skip::kLineBreak;
  }
}

MemberPlan plan_member(const MemberRecord& member, int dir_name_length, bool keep_short_names) {
  // A new plan each time, so no directories are carried over from one member to the next.
  MemberPlan plan;
  plan_member(member, dir_name_length, plan, keep_short_names);
  return plan;
}

}  // namespace kippa
