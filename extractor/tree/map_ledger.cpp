#include "extractor/tree/map_ledger.h"

#include "extractor/naming/printable.h"
#include "extractor/tree/extraction.h"

namespace kippa {

void MapLedger::add_line(std::uint64_t start, std::uint64_t end, const std::string& mapped_path,
                         const std::string& walk) {
  const std::uint64_t out = extraction_.map_stream->written_out();
  while (!lines_.empty() && lines_.front().end <= out) lines_.pop_front();
  lines_.push_back({start, end, mapped_path, walk});
}

void MapLedger::lose_file(const std::string& mapped_path) {
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    if (line->mapped_path == mapped_path) {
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
  std::size_t from = 0;
  for (std::size_t at = line.walk.find('\\'); at != std::string::npos;
       at = line.walk.find('\\', from)) {
    if (!file_system.change_dir(line.walk.substr(from, at - from))) return false;
    from = at + 1;
  }
  return file_system.remove_file(line.walk.substr(from));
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
      if (line.start < from || line.mapped_path.empty()) continue;
      if (remove(line)) {
        ++removed;
        any = true;
      }
      line.mapped_path.clear();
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
