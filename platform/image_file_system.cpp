/*
 * Sends each call either to the wrapped host file system or to a FAT volume in an image. Until
 * attach() has set volume_ everything goes to the host; after it, calls on a handle go by the
 * handle's number, while directories and members are made, removed and dated in the volume,
 * relative to a current directory kept here as a cluster and a list of names. A created file is in
 * hand until it is closed or removed, and a full map stops further creating and writing. Closed
 * files reach the image at a commit, made on returning to a held directory, before dating one and
 * at exit.
 */
#include "platform/image_file_system.h"

#include <cstdlib>
#include <ctime>

#include "platform/fat_format.h"
#include "platform/fat_names.h"
#include "platform/image_map_writer.h"

namespace platform {
namespace {

// File handles count up from kImageHandles (16777216) and directory handles from here (17825792),
// so the number alone tells them apart as long as fewer than 1048576 file slots are in use.
constexpr Handle kDirHandles = ImageFileSystem::kImageHandles + (1 << 20);

// The file system whose image a failure exit settles.
ImageFileSystem* settled_at_exit = nullptr;

// std::atexit() takes a function without arguments, so the object is reached through the pointer
// above; the destructor clears it, and the hook then does nothing.
void settle_at_exit() {
  if (settled_at_exit != nullptr) settled_at_exit->finish_at_exit();
}

fat::EntryTimes times_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The DOS date counts years from 1980, so an earlier clock would give a negative number; only
  // the year is raised, month and day stay.
  const int year = utc.tm_year + 1900 < 1980 ? 1980 : utc.tm_year + 1900;
  // Seconds are stored halved: 13:45:30 gives 26624 + 1440 + 15 = 28079, and 5 March 2024 gives
  // 22528 + 96 + 5 = 22629.
  return {static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday)};
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The index runs one past the end so that the last component is closed like the others. Empty
  // ones are dropped: "/A//B\C" gives A, B and C.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

ImageFileSystem::ImageFileSystem(FileSystem& host) : host_(host) {}

ImageFileSystem::~ImageFileSystem() {
  if (settled_at_exit == this) settled_at_exit = nullptr;
}

ImageFileSystem::Attach ImageFileSystem::attach(const std::string& path, std::uint64_t make_size,
                                                bool long_names, OutputStream* warnings,
                                                std::string& error) {
  image_name_ = path;
  if (make_size != 0 && !fat::is_image_size(make_size)) {
    error = "cannot be made of that size";
    return Attach::kCannotOpen;
  }
  std::string why;
  image_ = fat::open_image_file(path, make_size != 0, fat::image_bytes(make_size), why);
  if (!image_) {
    error = (make_size != 0 ? "cannot be made: " : "cannot be opened: ") + why;
    return Attach::kCannotOpen;
  }
  // Formatting comes before the volume is opened, which reads what was just laid down. A failure
  // here leaves volume_ null, so calls still go to the host.
  if (make_size != 0 &&
      !fat::format_image(*image_, static_cast<std::uint32_t>(std::time(nullptr)), why)) {
    error = "cannot be made: " + why;
    return Attach::kCannotOpen;
  }
  volume_ = fat::Volume::open(*image_, error);
  if (!volume_) {
    image_.reset();
    return Attach::kNoFat;
  }
  long_names_ = long_names;
  warnings_ = warnings;
  // Taken once, so that every entry of the run starts with the same time, until set_file_time() or
  // set_dir_time() gives it another.
  run_time_ = times_now();
  if (settled_at_exit == nullptr) {
    settled_at_exit = this;
    std::atexit(settle_at_exit);
  }
  return Attach::kDone;
}

void ImageFileSystem::name_next(std::string_view archive_name) {
  if (long_names_) next_long_name_.assign(archive_name);
}

// Hands over the pending name and forgets it, so that it can never stick to a later entry. An
// empty result means that the entry gets its DOS name alone.
std::u16string ImageFileSystem::take_long_name() {
  std::u16string units;
  if (!long_names_ || next_long_name_.empty()) return units;
  if (!fat::long_name_units(next_long_name_, units)) {
    units.clear();
    if (!warned_long_name_ && warnings_ != nullptr) {
      warned_long_name_ = true;
      warnings_->write(
          format("kippa: %s: VFAT cannot hold the long name of %s and others like "
                 "it; they have their DOS names alone\n",
                 image_name_.c_str(), next_long_name_.c_str()));
    }
  }
  next_long_name_.clear();
  return units;
}

// Always returns false, so that a caller can record the failure and return in one statement. The
// detail is copied now, because error_text() may be asked only after further calls on the volume.
bool ImageFileSystem::fail(fat::Failure failure) {
  last_failure_is_image_ = true;
  last_failure_ = failure;
  last_image_error_ = failure == fat::Failure::kWrite ? volume_->error_text() : std::string();
  if (failure == fat::Failure::kDamaged) last_image_error_ = volume_->damage();
  return false;
}

std::string ImageFileSystem::error_text() {
  if (!last_failure_is_image_) return host_.error_text();
  std::string text = image_name_ + ": " + fat::failure_text(last_failure_);
  if (!last_image_error_.empty()) text += ": " + last_image_error_;
  return text;
}

bool ImageFileSystem::remove_file(const std::string& name) {
  if (!volume_) return host_.remove_file(name);
  // The file in hand is let go of: nothing of it has reached the image.
  fat::ShortName short_name;
  // Names are compared in their short form, so another spelling that gives the same short name
  // also finds the file in hand.
  if (has_in_hand_ && fat::make_short_name(name, short_name) &&
      volume_->open_file_is(in_hand_, current_, short_name)) {
    has_in_hand_ = false;
    volume_->abandon(in_hand_);
    // The slot is closed too, so that a later close_file() on the handle returns false instead of
    // passing the abandoned id to the volume.
    for (OpenFile& file : files_) {
      if (file.open && file.id == in_hand_) file.open = false;
    }
    return true;
  }
  const fat::Failure failure = volume_->remove_file(current_, name);
  return failure == fat::Failure::kNone || fail(failure);
}

Handle ImageFileSystem::create_file(const std::string& name) {
  if (!volume_) return host_.create_file(name);
  last_failure_is_image_ = false;
  fat::ShortName short_name;
  // Compared by directory and short name key, as the map is an open file of the same volume. The
  // pending long name is dropped here and below, since no entry is made to take it.
  if (map_ != nullptr && current_ == map_dir_ && fat::make_short_name(name, short_name) &&
      fat::short_name_key(short_name) == map_key_) {
    next_long_name_.clear();
    return kProtectedFile;
  }
  if (map_full_) {
    next_long_name_.clear();
    fail(fat::Failure::kDiskFull);
    return kNoHandle;
  }
  fat::Volume::FileId id = 0;
  const fat::Failure failure = volume_->create_file(current_, name, take_long_name(), id);
  if (failure != fat::Failure::kNone) {
    fail(failure);
    return kNoHandle;
  }
  volume_->set_times(id, run_time_);
  // The lowest closed slot is used again, so a handle is good only until its file is closed: with
  // slot 0 open and slot 1 closed, the new file gets kImageHandles + 1.
  std::size_t slot = 0;
  while (slot < files_.size() && files_[slot].open) ++slot;
  if (slot == files_.size()) files_.emplace_back();
  files_[slot] = {true, id};
  in_hand_ = id;
  has_in_hand_ = true;
  // Tells ImageMapWriter::write() that the next text it gets is this file's line, whose start it
  // then remembers for taking back.
  line_of_in_hand_ = false;
  return kImageHandles + static_cast<Handle>(slot);
}

long ImageFileSystem::transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) {
  // The host knows nothing of image handles, so the caller is told that this pair cannot be
  // transferred.
  if (image_handle(to)) return kCannotTransfer;
  return host_.transfer(from, to, count, needed);
}

long ImageFileSystem::write(Handle handle, const void* buffer, std::size_t count) {
  if (!image_handle(handle)) return host_.write(handle, buffer, count);
  if (map_full_) {
    fail(fat::Failure::kDiskFull);
    return -1;
  }
  std::size_t written = 0;
  const fat::Failure failure =
      volume_->write(files_[handle - kImageHandles].id, buffer, count, written);
  if (failure == fat::Failure::kNone) return static_cast<long>(written);
  // A full disk is told as such, with the image's name, whatever went in.
  fail(failure);
  return -1;
}

bool ImageFileSystem::seek_write(Handle handle, std::uint64_t offset) {
  if (!image_handle(handle)) return host_.seek_write(handle, offset);
  const fat::Volume::FileId id = files_[handle - kImageHandles].id;
  const std::uint64_t size = volume_->file_size(id);
  // A file in the image only grows: at size 100, offset 512 adds 412 zeros, offset 100 adds none,
  // and offset 99 is refused. set_size() follows the same rule and never shortens a file.
  if (offset < size) return false;
  const fat::Failure failure = volume_->write_zeros(id, offset - size);
  return failure == fat::Failure::kNone || fail(failure);
}

bool ImageFileSystem::set_size(Handle handle, std::uint64_t size) {
  if (!image_handle(handle)) return host_.set_size(handle, size);
  return seek_write(handle, size);
}

bool ImageFileSystem::set_file_time(Handle handle, std::uint16_t time_word,
                                    std::uint16_t date_word) {
  if (!image_handle(handle)) return host_.set_file_time(handle, time_word, date_word);
  volume_->set_times(files_[handle - kImageHandles].id, {time_word, date_word});
  return true;
}

bool ImageFileSystem::close_file(Handle handle) {
  if (!image_handle(handle)) return host_.close_file(handle);
  OpenFile& file = files_[handle - kImageHandles];
  if (!file.open) return false;
  // A file whose map line found no room stays in hand, to be taken back.
  if (map_full_ && has_in_hand_ && in_hand_ == file.id) return fail(fat::Failure::kDiskFull);
  // Both marks go before the volume is asked, so whatever it answers, neither remove_file() nor
  // finish_at_exit() will abandon an id already given to close_file().
  file.open = false;
  if (has_in_hand_ && in_hand_ == file.id) has_in_hand_ = false;
  const fat::Failure failure = volume_->close_file(file.id);
  return failure == fat::Failure::kNone || fail(failure);
}

void ImageFileSystem::close(Handle handle) {
  if (!image_handle(handle)) return host_.close(handle);
  if (handle >= kDirHandles) {
    const std::size_t index = static_cast<std::size_t>(handle - kDirHandles);
    // The entry is only marked, not erased, because the handles of later entries are their indexes
    // in held_.
    if (index < held_.size()) held_[index].open = false;
    return;
  }
  close_file(handle);
}

std::unique_ptr<TextWriter> ImageFileSystem::create_text(const std::string& path) {
  if (!volume_ || path.rfind("::", 0) != 0) return host_.create_text(path);
  last_failure_is_image_ = false;
  fat::Cluster dir = fat::kRootDir;
  std::string name;
  if (!walk_image_path(std::string_view(path).substr(2), dir, name)) return nullptr;
  fat::Volume::FileId id = 0;
  const fat::Failure failure = volume_->create_file(dir, name, u"", id);
  if (failure != fat::Failure::kNone) {
    fail(failure);
    return nullptr;
  }
  volume_->set_times(id, run_time_);
  auto writer = std::make_unique<ImageMapWriter>(*this, id);
  fat::ShortName short_name;
  fat::make_short_name(name, short_name);
  // A plain pointer to an object that the caller owns; the writer sets it to null when it is
  // closed or destroyed. The directory and key below let create_file() recognise the map's name
  // while it is open.
  map_ = writer.get();
  map_dir_ = dir;
  map_key_ = fat::short_name_key(short_name);
  return writer;
}

// Starts at the root whatever the current directory is: "SUB/DIR/RUN.MAP" leaves the cluster of
// SUB/DIR in `dir` and RUN.MAP in `name`. A path without components is a bad name.
bool ImageFileSystem::walk_image_path(std::string_view path, fat::Cluster& dir, std::string& name) {
  std::vector<std::string> parts = components(path);
  if (parts.empty()) return fail(fat::Failure::kBadName);
  name = parts.back();
  parts.pop_back();
  dir = fat::kRootDir;
  for (const std::string& part : parts) {
    const fat::Failure failure = volume_->enter(dir, part, dir);
    if (failure != fat::Failure::kNone) return fail(failure);
  }
  return true;
}

Handle ImageFileSystem::hold_current_dir() {
  if (!volume_) return host_.hold_current_dir();
  held_.push_back({true, current_, current_path_});
  return kDirHandles + static_cast<Handle>(held_.size() - 1);
}

bool ImageFileSystem::return_to_dir(Handle directory) {
  if (!image_handle(directory)) return host_.return_to_dir(directory);
  const std::size_t index = static_cast<std::size_t>(directory - kDirHandles);
  // A file handle makes the index above wrap around to a huge value, so the range is tested before
  // held_ is touched.
  if (directory < kDirHandles || index >= held_.size() || !held_[index].open) return false;
  // The files closed so far reach the image whenever the run's walk goes
  // back to where it started (at the latest, at its end).
  if (const fat::Failure failure = volume_->commit(); failure != fat::Failure::kNone) {
    return fail(failure);
  }
  current_ = held_[index].dir;
  current_path_ = held_[index].path;
  return true;
}

bool ImageFileSystem::make_dir(const std::string& name) {
  if (!volume_) return host_.make_dir(name);
  last_failure_is_image_ = false;
  if (map_full_) return fail(fat::Failure::kDiskFull);
  fat::Cluster made = 0;
  const fat::Failure failure = volume_->make_dir(current_, name, take_long_name(), run_time_, made);
  if (failure != fat::Failure::kNone) return fail(failure);
  // The cluster identifies the directory later, by whatever path set_dir_time() reaches it.
  made_dirs_.push_back(made);
  return true;
}

// Only the directories that the run made are dated: those that were on the
// image keep every byte.
bool ImageFileSystem::set_dir_time(const std::string& name, std::uint16_t time_word,
                                   std::uint16_t date_word) {
  if (!volume_) return host_.set_dir_time(name, time_word, date_word);
  if (const fat::Failure failure = volume_->commit(); failure != fat::Failure::kNone) {
    return fail(failure);
  }
  fat::Cluster parent = current_;
  std::string entry = name;
  if (name == ".") {
    // The root has no entry in any directory, so there is nothing to date.
    if (current_path_.empty()) return true;
    // A directory's time stands in its parent's entry, so "." is turned into parent and name: in
    // A\B the walk from the root stops at A, and the entry is B.
    std::vector<std::string> up(current_path_.begin(), current_path_.end() - 1);
    parent = fat::kRootDir;
    for (const std::string& part : up) {
      if (volume_->enter(parent, part, parent) != fat::Failure::kNone) return false;
    }
    entry = current_path_.back();
  }
  fat::Cluster dir = 0;
  if (const fat::Failure failure = volume_->enter(parent, entry, dir);
      failure != fat::Failure::kNone) {
    return fail(failure);
  }
  bool made = false;
  for (fat::Cluster cluster : made_dirs_) made = made || cluster == dir;
  if (!made) return true;
  const fat::Failure failure = volume_->set_entry_times(parent, entry, {time_word, date_word});
  return failure == fat::Failure::kNone || fail(failure);
}

bool ImageFileSystem::change_dir(const std::string& path) {
  if (!volume_) return host_.change_dir(path);
  last_failure_is_image_ = false;
  std::string_view rest = path;
  // The walk works on copies, so a component that cannot be entered leaves the current directory
  // as it was.
  fat::Cluster dir = current_;
  std::vector<std::string> names = current_path_;
  // Any drive letter means the image, and the path after it starts at the root even without a
  // slash: "C:X" is X in the root.
  if (rest.size() >= 2 && rest[1] == ':') {
    rest.remove_prefix(2);
    dir = fat::kRootDir;
    names.clear();
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    dir = fat::kRootDir;
    names.clear();
  }
  for (const std::string& part : components(rest)) {
    if (part == ".") continue;
    const fat::Failure failure = volume_->enter(dir, part, dir);
    if (failure != fat::Failure::kNone) return fail(failure);
    // The names must follow the clusters, as set_dir_time() and current_dir() rely on them: from
    // A\B, "..\C" leaves A and C.
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else {
      names.push_back(part);
    }
  }
  current_ = dir;
  current_path_ = std::move(names);
  return true;
}

void ImageFileSystem::select_drive(int drive) {
  if (!volume_) host_.select_drive(drive);
}

std::string ImageFileSystem::current_dir() {
  if (!volume_) return host_.current_dir();
  std::string path = "A:\\";
  for (std::size_t i = 0; i < current_path_.size(); ++i) {
    if (i > 0) path += '\\';
    path += current_path_[i];
  }
  return path;
}

void ImageFileSystem::finish_at_exit() {
  if (!volume_) return;
  if (has_in_hand_) {
    has_in_hand_ = false;
    volume_->abandon(in_hand_);
    // Comes before the map is closed, since closing writes out the held text. Without a line of
    // this file, line_start() would still point at an earlier file's line.
    if (map_ != nullptr && line_of_in_hand_) map_->take_back_from(map_->line_start());
  }
  // Closing sets map_ to null through the writer. The commit after it also serves a run without a
  // map in the image, and its result is dropped because nobody is left to report it to.
  if (map_ != nullptr) map_->close();
  volume_->commit();
}

}  // namespace platform
