#include "extractor/tree/directory_times.h"

namespace kippa {

void DirectoryTimes::record(std::string_view directories, std::uint16_t time_word,
                            std::uint16_t date_word) {
  if (const auto found = index_.find(directories); found != index_.end()) {
    Entry& entry = entries_[found->second];
    entry.time_word = time_word;
    entry.date_word = date_word;
    return;
  }
  entries_.push_back({std::string(directories), time_word, date_word});
  index_.emplace(entries_.back().directories, entries_.size() - 1);
}

}  // namespace kippa
