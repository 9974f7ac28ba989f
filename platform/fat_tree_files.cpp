/*
 * Presents a FAT volume inside a disk image as a read-only tree behind the TreeFiles interface,
 * and passes output on to a second TreeFiles, the host. Opening a directory or a file gives a
 * handle, which is an index into a table of open things; a read goes through it to the volume,
 * with the position kept in the table. Directory listings are cached by cluster and serve both
 * list_dir and open_file, so the volume's tree must not change while the object lives. A failure
 * of the volume is turned into a text in one shared string.
 */
#include "platform/fat_tree_files.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// The seconds since 1970 of a DOS write time and date, as universal time.
std::int64_t dos_seconds(fat::EntryTimes times) {
  const int year = 1980 + (times.date_word >> 9);
  // Month 0 and day 0 fit their bit fields but are no dates, so both are raised to 1, and months
  // 13 to 15 become 12. A date word of 0 thus reads as 1980-01-01.
  const int month = std::clamp((times.date_word >> 5) & 15, 1, 12);
  const int day = std::max(times.date_word & 31, 1);
  // Days from 1970-01-01 of the civil date, March-based years.
  const int y = year - (month <= 2 ? 1 : 0);
  // An era is 400 years, or 146097 days. Years start in March so that a leap day comes last. For
  // 1980-01-01: y 1979, era 4, of_era 379, day_of_year 306, of_cycle 138732, and days 584388 +
  // 138732 - 719468 = 3652.
  const int era = y / 400;
  const int of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + of_cycle - 719468;
  const int hour = times.time_word >> 11;
  const int minute = (times.time_word >> 5) & 63;
  // The field counts steps of two seconds, so the result is even.
  const int second = (times.time_word & 31) * 2;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Owns the image and the volume but only refers to the host, which must outlive it. A pointer from
// find() holds until the next keep(), which may move the table, so the methods are done with it by
// then.
class FatTreeFiles final : public TreeFiles {
 public:
  FatTreeFiles(TreeFiles& host, std::unique_ptr<fat::ImageBytes> image,
               std::unique_ptr<fat::Volume> volume)
      : host_(host), image_(std::move(image)), volume_(std::move(volume)) {}

  // The path is ignored: a volume has one root, and kRootDir names it for every FAT type.
  Handle open_root(const std::string&) override { return keep(Opened{true, fat::kRootDir, {}}); }

  Handle open_dir(Handle directory, const std::string& name) override {
    const Opened* parent = find(directory, true);
    if (parent == nullptr) return kNoHandle;
    fat::Cluster inside = 0;
    if (!take(volume_->enter(parent->cluster, name, inside))) return kNoHandle;
    return keep(Opened{true, inside, {}});
  }

  bool list_dir(Handle directory, std::vector<TreeEntry>& entries) override {
    // Cleared before the checks, so a failed call leaves no entries of an earlier one.
    entries.clear();
    const Opened* opened = find(directory, true);
    if (opened == nullptr) return false;
    const std::vector<fat::Volume::Listed>* listed = listing(opened->cluster);
    if (listed == nullptr) return false;
    for (const fat::Volume::Listed& found : *listed) entries.push_back(entry_of(found));
    return true;
  }

  bool describe(Handle handle, TreeEntry& entry) override {
    const Opened* opened = find(handle, false);
    if (opened == nullptr) return false;
    // The table keeps no name or time, so these stay at their defaults here; list_dir and
    // open_file do fill them in.
    entry = TreeEntry{};
    entry.kind = opened->directory ? EntryKind::kDirectory : EntryKind::kFile;
    entry.size = opened->directory ? 0 : opened->reading.size;
    return true;
  }

  Handle open_file(Handle directory, const std::string& name, TreeEntry& entry) override {
    const Opened* parent = find(directory, true);
    if (parent == nullptr) return kNoHandle;
    const std::vector<fat::Volume::Listed>* listed = listing(parent->cluster);
    if (listed == nullptr) return kNoHandle;
    // The name must equal the listed one byte for byte, case included.
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [&](const fat::Volume::Listed& e) { return e.name == name; });
    if (found == listed->end() || (found->attributes & fat::dirent::kDirectory) != 0) {
      error_ = found == listed->end() ? "No such file or directory" : "Is a directory";
      return kNoHandle;
    }
    entry = entry_of(*found);
    return keep(Opened{false, found->first, fat::Volume::reading(*found)});
  }

  long read(Handle file, void* buffer, std::size_t count) override {
    Opened* opened = find(file, false);
    if (opened == nullptr || opened->directory) return -1;
    const long got = volume_->read_next(opened->reading, buffer, count);
    // A negative count carries no cause, so the volume's damage text is tried first, and the
    // image's own error serves when that is empty.
    if (got < 0) {
      error_ = !volume_->damage().empty() ? "the image is damaged: " + volume_->damage()
                                          : volume_->error_text();
    }
    return got;
  }

  void close(Handle handle) override {
    // A second close of the same handle stops here, which keeps the handle from entering free_
    // twice and being given to two openers.
    if (find(handle, false) == nullptr) return;
    opened_[static_cast<std::size_t>(handle)].open = false;
    free_.push_back(handle);
  }

  // From here on the calls go to the host. Handles of create_beside and standard_output are
  // numbered by the host, not by opened_, so they are passed on without find().
  FileId file_id(const std::string& path) override { return host_.file_id(path); }
  Handle create_beside(const std::string& path, FileId& id) override {
    return host_.create_beside(path, id);
  }
  Handle standard_output() override { return host_.standard_output(); }
  bool standard_output_is_terminal() override { return host_.standard_output_is_terminal(); }
  bool write(Handle file, const void* buffer, std::size_t count) override {
    return host_.write(file, buffer, count);
  }
  bool commit(Handle file, const std::string& path) override { return host_.commit(file, path); }
  void abandon(Handle file) override { host_.abandon(file); }
  std::string error_text() override { return error_.empty() ? host_.error_text() : error_; }

 private:
  struct Opened {
    bool directory = false;
    fat::Cluster cluster = 0;
    fat::Volume::Reading reading;
    // True by default, so the three-value initializers given to keep() make open entries.
    bool open = true;
  };

  static TreeEntry entry_of(const fat::Volume::Listed& found) {
    TreeEntry entry;
    entry.name = found.name;
    entry.kind = (found.attributes & fat::dirent::kDirectory) != 0 ? EntryKind::kDirectory
                                                                   : EntryKind::kFile;
    entry.size = found.size;
    entry.mtime = dos_seconds(found.times);
    return entry;
  }

  // The entries of the directory `cluster`, listed once.
  const std::vector<fat::Volume::Listed>* listing(fat::Cluster cluster) {
    auto found = listings_.find(cluster);
    if (found != listings_.end()) return &found->second;
    std::vector<fat::Volume::Listed> listed;
    if (!take(volume_->list(cluster, listed))) return nullptr;
    // An unordered_map does not move its elements when it grows and nothing here erases one, so
    // the pointer lasts as long as this object. A failed listing is not stored, and the next call
    // tries again.
    return &listings_.emplace(cluster, std::move(listed)).first->second;
  }

  // Returns true for success and leaves error_ alone; otherwise it sets the text, with the detail
  // from the volume where damage or the image is the cause.
  bool take(fat::Failure failure) {
    if (failure == fat::Failure::kNone) return true;
    error_ = failure == fat::Failure::kDamaged ? "the image is damaged: " + volume_->damage()
             : failure == fat::Failure::kWrite ? volume_->error_text()
                                               : fat::failure_text(failure);
    return false;
  }

  // Reuses the handle closed last before growing the table: with 0, 1 and 2 open, close(1) makes
  // the next handle 1. A closed handle kept by a caller may therefore come to name something else.
  Handle keep(Opened opened) {
    if (!free_.empty()) {
      const Handle handle = free_.back();
      free_.pop_back();
      opened_[static_cast<std::size_t>(handle)] = opened;
      return handle;
    }
    opened_.push_back(opened);
    return static_cast<Handle>(opened_.size() - 1);
  }

  // With `directory` true only an open directory will do; with false a file or a directory is
  // accepted, and the caller tells them apart.
  Opened* find(Handle handle, bool directory) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= opened_.size() ||
        !opened_[static_cast<std::size_t>(handle)].open ||
        (directory && !opened_[static_cast<std::size_t>(handle)].directory)) {
      error_ = "Bad file descriptor";
      return nullptr;
    }
    return &opened_[static_cast<std::size_t>(handle)];
  }

  TreeFiles& host_;
  std::unique_ptr<fat::ImageBytes> image_;
  // Declared after image_ and so destroyed before it: the volume's destructor commits through its
  // reference to the image.
  std::unique_ptr<fat::Volume> volume_;
  std::vector<Opened> opened_;
  std::vector<Handle> free_;
  std::unordered_map<fat::Cluster, std::vector<fat::Volume::Listed>> listings_;
  std::string error_;
};

}  // namespace

// The volume must have been opened on this same image, since it keeps a reference to it; moving
// the unique_ptr leaves the image itself in place.
std::unique_ptr<TreeFiles> make_fat_tree_files(TreeFiles& host,
                                               std::unique_ptr<fat::ImageBytes> image,
                                               std::unique_ptr<fat::Volume> volume) {
  return std::make_unique<FatTreeFiles>(host, std::move(image), std::move(volume));
}

}  // namespace platform
