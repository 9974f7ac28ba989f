#include "extractor/tree/placement.h"

#include "extractor/naming/landing.h"
#include "extractor/naming/printable.h"
#include "mapfile/dos_form.h"
#include "mapfile/dos_names.h"
#include "mapfile/map_line.h"
#include "platform/output_stream.h"

namespace kippa {
namespace {

void warn(Extraction& extraction, const std::string& text) { extraction.err.write(text); }

// The most bytes that a mapped path and the line end after it take in the
// map file: each character may be a line feed, which is two bytes there.
constexpr std::size_t kMostMappedBytes = 2 * kMaxMappedPath + mapfile::kLineEnd.size();

// Whether one of the map lines from `offset` on (to `end` at most), whose
// names take `name_bytes` bytes each (a plain name, of no blank and no
// line feed, up to the line's first blank), is the line of a file that
// landed at `landing`: its mapped path, as the line has it, lands there. The name of
// the last such line goes to `name`. A line is a name, a blank, the mapped
// path and CR LF; the mapped path holds a line feed only where the name
// does, and a line whose name does is mapped again to find where it ends.
// Lines that cannot be read back are taken at the hash's word.
bool earlier_lands_at(const Extraction& extraction, platform::TextWriter& map, std::uint64_t offset,
                      std::uint64_t end, const std::vector<std::size_t>& name_bytes,
                      std::string_view landing, std::string& name) {
  // The lines are read back together where they are not too long for it.
  constexpr std::uint64_t kMostTogether = 65536;
  if (end > map.position()) end = map.position();
  std::string together;
  std::uint64_t together_at = offset;
  if (end > offset && end - offset <= kMostTogether) {
    together = map.read_back(offset, static_cast<std::size_t>(end - offset));
  }
  bool found = false;
  MemberRecord earlier;
  MemberPlan plan;
  std::string alone;
  std::string planned;
  for (std::size_t length : name_bytes) {
    const bool plain = length == CreatedFiles::kPlainName;
    const std::size_t wanted =
        (plain ? CreatedFiles::kLongestPlainName : length) + 1 + kMostMappedBytes;
    std::string_view line;
    if (offset >= together_at && offset - together_at < together.size()) {
      line = std::string_view(together).substr(static_cast<std::size_t>(offset - together_at));
    }
    if (line.size() < wanted && offset + line.size() < end) {
      alone = map.read_back(offset, wanted);
      line = alone;
    }
    // A plain name ends at the line's first blank.
    if (plain) length = line.substr(0, line.size() < wanted ? line.size() : wanted).find(' ');
    if (length == std::string_view::npos || line.size() < length + 1) return true;
    const std::string_view name_bytes_there = line.substr(0, length);
    std::string_view mapped = line.substr(length + 1);
    if (name_bytes_there.find('\n') == std::string_view::npos) {
      const std::size_t line_end = mapped.find(mapfile::kLineEnd);
      if (line_end == std::string_view::npos) return true;
      mapped = mapped.substr(0, line_end);
    } else {
      earlier.name = mapfile::text_of_file_form(name_bytes_there);
      plan_member(earlier, extraction.dir_name_length, plan, extraction.keep_short_names);
      planned = plan.mapped_path;
      mapped = planned;
    }
    const std::size_t line_bytes =
        length + 1 + mapfile::file_bytes(mapped) + mapfile::kLineEnd.size();
    if (mapped_path_lands_at(mapped, landing)) {
      found = true;
      name = mapfile::text_of_file_form(name_bytes_there);
    }
    offset += line_bytes;
  }
  return found;
}

// What holds a landing.
enum class Holder { kNone, kSameName, kFile, kDirectory, kDevice };

// What holds the landing `landing` (whose hash is `hash`) of a file named
// `file` in its directory, for the member named `name`; the name of the
// member whose file holds it goes to `earlier`, as read back (empty where
// the map is not).
Holder holder_of(Extraction& extraction, std::string_view landing, std::uint64_t hash,
                 std::string_view file, const std::string& name, std::string& earlier) {
  if (mapfile::is_device_name(file)) return Holder::kDevice;
  Landings& landings = extraction.log.landings;
  earlier.clear();
  if (landings.reads_back) {
    platform::TextWriter& map = *extraction.map_stream;
    const auto lands_in = [&](std::uint64_t offset, std::uint64_t end,
                              const std::vector<std::size_t>& name_bytes) {
      return earlier_lands_at(extraction, map, offset, end, name_bytes, landing, earlier);
    };
    if (landings.files.holds(hash, lands_in)) {
      return earlier == name ? Holder::kSameName : Holder::kFile;
    }
  } else if (const auto found = landings.unread_files.find(hash);
             found != landings.unread_files.end()) {
    return found->second == landing_hash(name) ? Holder::kSameName : Holder::kFile;
  }
  if (landings.directories.count(hash) != 0) return Holder::kDirectory;
  return Holder::kNone;
}

// Makes `plan` store its file under `file` in the same directories.
void store_as(MemberPlan& plan, const std::string& file) {
  plan.file = file;
  plan.mapped_path.resize(plan.directories_path_size);
  plan.mapped_path += file;
  plan.landing.resize(plan.directories_landing_size);
  append_to_landing_key(plan.landing, file);
  plan.landing_hash =
      landing_hash_from(plan.directories_hash_state,
                        std::string_view(plan.landing).substr(plan.directories_landing_size));
}

// The variant of a landing for a name: the two hashes mixed.
std::uint64_t own_variant_key(std::uint64_t landing, const std::string& name) {
  return landing ^ (landing_hash(name) * 0x9E3779B97F4A7C15ull);
}

// Makes the mapped path, the landing and their hashes of `plan` those of
// its directories and file as they stand.
void rebuild_paths(MemberPlan& plan) {
  plan.mapped_path.clear();
  plan.landing.clear();
  for (const std::string& directory : plan.directories) {
    plan.mapped_path.append(directory).append("\\");
    if (directory == ".") continue;
    append_to_landing_key(plan.landing, directory);
    plan.landing += '\\';
  }
  plan.directories_path_size = plan.mapped_path.size();
  plan.directories_landing_size = plan.landing.size();
  plan.directories_hash_state = landing_hash_state(plan.landing);
  plan.directory_hash = landing_hash_from(plan.directories_hash_state, {});
  if (plan.file.empty() && plan.mapped_path.empty()) plan.mapped_path = ".\\";
  store_as(plan, std::string(plan.file));
}

}  // namespace

// Where the member's file goes: its mapped path where that is free or
// holds a file of the same name, which it replaces; else the first free
// variant, or the one that the same name got before, and a warning. False
// when no variant is free within the limits of a mapped path.
bool place_file(Extraction& extraction, const MemberRecord& member, MemberPlan& plan) {
  Landings& landings = extraction.log.landings;
  std::string earlier;
  const Holder holder =
      holder_of(extraction, plan.landing, plan.landing_hash, plan.file, member.name, earlier);
  if (holder == Holder::kNone || holder == Holder::kSameName) return true;

  const std::string mapped_path = plan.mapped_path;
  const std::string file = plan.file;
  const std::uint64_t base = plan.landing_hash;
  const std::uint64_t own_key = own_variant_key(base, member.name);
  std::string ignored;
  if (const auto own = landings.own_variant.find(own_key); own != landings.own_variant.end()) {
    store_as(plan, mapfile::variant_name(file, own->second));
    if (holder_of(extraction, plan.landing, plan.landing_hash, plan.file, member.name, ignored) ==
        Holder::kSameName) {
      return plan.mapped_path.size() <= kMaxMappedPath;
    }
  }
  std::uint32_t& next = landings.next_variant[base];
  std::uint32_t n = next == 0 ? 1 : next;
  for (;; ++n) {
    if (n > mapfile::kMostVariants) return false;
    store_as(plan, mapfile::variant_name(file, n));
    const Holder there =
        holder_of(extraction, plan.landing, plan.landing_hash, plan.file, member.name, ignored);
    if (there == Holder::kNone || there == Holder::kSameName) break;
  }
  next = n + 1;
  landings.own_variant[own_key] = n;
  if (plan.mapped_path.size() > kMaxMappedPath) return false;
  std::string why;
  switch (holder) {
    case Holder::kFile:
      why = "holds " + (earlier.empty() ? std::string("an earlier member") : printable(earlier));
      break;
    case Holder::kDirectory: why = "is a directory"; break;
    default: why = "is the DOS device " + mapfile::dos_form(file.substr(0, file.find('.'))); break;
  }
  warn(extraction,
       platform::format("kippa: %s is stored as %s: %s %s\n", printable(member.name).c_str(),
                        printable(plan.mapped_path).c_str(), printable(mapped_path).c_str(),
                        why.c_str()));
  return true;
}

// A directory whose name DOS reads as a device is stored as the first
// free variant, as a file would be, and every member below it goes there:
// its directories in `plan` are made the variants. False when no variant
// fits within the limits of a mapped path.
bool place_directories(Extraction& extraction, const MemberRecord& member, MemberPlan& plan) {
  bool changed = false;
  std::string landing;
  std::string ignored;
  for (std::size_t i = 0; i < plan.directories.size(); ++i) {
    std::string& directory = plan.directories[i];
    const std::size_t parent = landing.size();
    if (directory != ".") append_to_landing_key(landing, directory);
    if (!mapfile::is_device_name(directory)) {
      if (directory != ".") landing += '\\';
      continue;
    }
    Landings& landings = extraction.log.landings;
    std::uint32_t& n = landings.directory_variant[landing_hash(landing)];
    const std::string original = directory;
    const bool first = n == 0;
    if (first) {
      for (n = 1;; ++n) {
        if (n > mapfile::kMostVariants) return false;
        landing.resize(parent);
        append_to_landing_key(landing, mapfile::variant_name(original, n));
        const std::string_view file = std::string_view(landing).substr(parent);
        if (holder_of(extraction, landing, landing_hash(landing), file, member.name, ignored) ==
            Holder::kNone) {
          break;
        }
      }
    }
    directory = mapfile::variant_name(original, n);
    landing.resize(parent);
    append_to_landing_key(landing, directory);
    landing += '\\';
    changed = true;
    if (first) {
      std::string mapped, stored;
      for (std::size_t j = 0; j < i; ++j) mapped.append(plan.directories[j]).append("\\");
      stored = mapped + directory + "\\";
      mapped += original + "\\";
      warn(extraction,
           platform::format("kippa: %s is stored as %s: %s is the DOS device %s\n",
                            printable(member.name).c_str(), printable(stored).c_str(),
                            printable(mapped).c_str(),
                            mapfile::dos_form(original.substr(0, original.find('.'))).c_str()));
    }
  }
  if (!changed) return true;
  rebuild_paths(plan);
  return plan.mapped_path.size() <= kMaxMappedPath;
}

// Records the landings of the member's directories, which its walk entered
// or made: a file cannot land there. The directories of the member before
// are not recorded again.
void record_directories(Extraction& extraction, const MemberPlan& plan) {
  ExtractionLog& log = extraction.log;
  const std::string_view directories =
      std::string_view(plan.landing).substr(0, plan.directories_landing_size);
  if (directories == log.recorded_directories) return;
  for (std::size_t end = directories.find('\\'); end != std::string_view::npos;
       end = directories.find('\\', end + 1)) {
    log.landings.directories.insert(landing_hash(directories.substr(0, end)));
  }
  log.recorded_directories.assign(directories);
}

// Records that the member's file holds its landing; its map line is the
// next one.
void record_file(Extraction& extraction, const MemberRecord& member, const MemberPlan& plan) {
  Landings& landings = extraction.log.landings;
  if (!landings.reads_back) {
    landings.unread_files[plan.landing_hash] = landing_hash(member.name);
    return;
  }
  platform::TextWriter& map = *extraction.map_stream;
  std::string earlier;
  const auto lands_in = [&](std::uint64_t offset, std::uint64_t end,
                            const std::vector<std::size_t>& name_bytes) {
    return earlier_lands_at(extraction, map, offset, end, name_bytes, plan.landing, earlier);
  };
  landings.files.insert(plan.landing_hash, lands_in);
}

}  // namespace kippa
