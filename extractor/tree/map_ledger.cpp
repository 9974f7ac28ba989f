#include "extractor/tree/map_ledger.h"

#include "extractor/naming/printable.h"
#include "extractor/tree/extraction.h"

namespace kippa {

void MapLedger::add_line(std::uint64_t start, std::uint64_t end, std::string_view walk) {
  const std::uint64_t out = extraction_.map_stream->written_out();
  while (!lines_.empty() && lines_.front().end <= out) lines_.pop_front();
  // The walks before the oldest line's are dropped once they are half of
  // what is held.
  const std::uint64_t first = lines_.empty() ? walks_from_ + walks_.size() : lines_.front().walk_at;
  const std::size_t unused = static_cast<std::size_t>(first - walks_from_);
  if (unused > 0 && unused >= walks_.size() / 2) {
    walks_.erase(0, unused);
    walks_from_ = first;
  }
  lines_.push_back(
      {start, end, walks_from_ + walks_.size(), static_cast<std::uint32_t>(walk.size())});
  walks_.append(walk);
}

void MapLedger::lose_file(const std::string& mapped_path) {
  // The mapped path is the walk after a drive part and a leading backslash.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    const std::string_view walk = walk_of(*line);
    if (walk.empty() || walk.size() > mapped_path.size() ||
        mapped_path.compare(mapped_path.size() - walk.size(), walk.size(), walk) != 0) {
      continue;
    }
    const std::size_t before = mapped_path.size() - walk.size();
    if (before == 0 || mapped_path[before - 1] == '\\' || mapped_path[before - 1] == ':') {
      lost_ = true;
      lost_start_ = line->start;
      return;
    }
  }
}

std::string MapLedger::map_failure_text() {
  map_failure_told_ = true;
  return platform::format("kippa: cannot write the map file %s\n",
                          printable(extraction_.map_path).c_str()) +
         dos_error(extraction_.map_stream->error_text());
}

bool MapLedger::remove(const Line& line) {
  platform::FileSystem& file_system = extraction_.file_system;
  extraction_.log.walk_known = false;
  if (!file_system.return_to_dir(extraction_.start_handle)) return false;
  const std::string_view walk = walk_of(line);
  std::size_t from = 0;
  for (std::size_t at = walk.find('\\'); at != std::string_view::npos; at = walk.find('\\', from)) {
    if (!file_system.change_dir(std::string(walk.substr(from, at - from)))) return false;
    from = at + 1;
  }
  return file_system.remove_file(std::string(walk.substr(from)));
}

std::string MapLedger::after_failure() {
  platform::TextWriter* map = extraction_.map_stream.get();
  if (map == nullptr) return std::string();
  // Lines held back for members in flight are never given to the map:
  // their files are the workers' to undo (parallel/), and may not even be
  // made.
  const std::uint64_t given = map->given();
  std::uint64_t end = lost_ && lost_start_ < given ? lost_start_ : given;
  std::size_t given_lines = lines_.size();
  while (given_lines > 0 && lines_[given_lines - 1].start >= given) --given_lines;
  std::size_t kept = given_lines;  // the lines before `end`
  while (kept > 0 && lines_[kept - 1].start >= end) --kept;
  std::size_t removed = 0;
  // Removes the files of the lines from `from` on that the map does not
  // hold; whether one was removed.
  const auto remove_from = [&](std::uint64_t from) {
    bool any = false;
    for (std::size_t i = 0; i < given_lines; ++i) {
      Line& line = lines_[i];
      if (line.start < from || line.walk_size == 0) continue;
      if (remove(line)) {
        ++removed;
        any = true;
      }
      line.walk_size = 0;
    }
    return any;
  };
  // The map is cut back to `end`. Where it cannot take its lines up to
  // there, the files of the lines it does not hold go (which may make the
  // room it needs, on a full disk) and it is tried again; then its last
  // line goes, with its file, and so on.
  bool cut = false;
  for (;;) {
    if (map->cut_back(end)) {
      cut = true;
      break;
    }
    const std::uint64_t out = map->written_out();
    if (remove_from(end > out ? end : out)) continue;
    if (out >= end || kept == 0 || lines_[kept - 1].end <= out) break;
    --kept;
    end = lines_[kept].start;
  }
  remove_from(cut ? end : map->written_out());
  std::string text;
  if (map->error_text().empty()) return text;
  if (!map_failure_told_) text += map_failure_text();
  if (removed > 0 && map->written_out() == 0) {
    text += platform::format(
        "kippa: the map could not be written; the %zu files made are removed\n", removed);
  } else if (removed > 0) {
    text += platform::format(
        "kippa: the map could not be written whole; the %zu files made after its last line are "
        "removed\n",
        removed);
  }
  return text;
}

}  // namespace kippa
