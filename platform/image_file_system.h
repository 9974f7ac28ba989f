// The file system of a run that may write into a FAT disk image instead of
// the host's tree.
//
// Until attach() it is the host's, call for call. Once a FAT image is
// attached, the directories and files that the run makes, its current
// directory and a text file whose path begins with "::" (the map, as
// mtools spells a path in an image) are the image's; the archive, and any
// other text file, stay the host's. Handles of the image lie above
// kImageHandles, apart from the host's.
//
// What the run leaves in the image: each file's data, then its clusters in
// both FATs, then its entry (fat_volume.h). A run that ends through a
// failure exit (exit(), not a signal) lets go of the file in hand, and the
// map in the image loses that file's line, so that the map names exactly
// the files on the image; then the map is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/fat_image.h"
#include "platform/fat_volume.h"
#include "platform/output_stream.h"

namespace platform {

class ImageMapWriter;

class ImageFileSystem final : public FileSystem {
 public:
  static constexpr Handle kImageHandles = 1 << 24;

  explicit ImageFileSystem(FileSystem& host);
  ~ImageFileSystem() override;
  ImageFileSystem(const ImageFileSystem&) = delete;
  ImageFileSystem& operator=(const ImageFileSystem&) = delete;

  enum class Attach {
    kDone,
    kCannotOpen,  // the image cannot be opened, or made (it stands, with a size)
    kNoFat,       // it holds no FAT file system, or a damaged one
  };
  // Writes from now on into the image at the host path `path`, made first
  // with `make_size` bytes when that is not 0. With `long_names`, entries
  // also get the long name of name_next(); a name VFAT cannot hold gets
  // none, with one warning on `warnings`. `error` gets the text that
  // follows the image's name in a message.
  Attach attach(const std::string& path, std::uint64_t make_size, bool long_names,
                OutputStream* warnings, std::string& error);
  bool attached() const { return volume_ != nullptr; }

  // The archive's name of what the next make_dir() or create_file()
  // makes: its long name.
  void name_next(std::string_view archive_name) override;

  Handle open_read(const std::string& path) override { return host_.open_read(path); }
  Handle open_standard_input() override { return host_.open_standard_input(); }
  Handle create_file(const std::string& name) override;
  bool remove_file(const std::string& name) override;
  long read(Handle handle, void* buffer, std::size_t count) override {
    return host_.read(handle, buffer, count);
  }
  long discard(Handle handle, std::uint64_t count) override { return host_.discard(handle, count); }
  long skip(Handle handle, std::uint64_t count) override { return host_.skip(handle, count); }
  long transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) override;
  long write(Handle handle, const void* buffer, std::size_t count) override;
  bool seek_write(Handle handle, std::uint64_t offset) override;
  bool set_size(Handle handle, std::uint64_t size) override;
  bool read_offset(Handle handle, std::uint64_t& offset, std::uint64_t& size) override {
    return host_.read_offset(handle, offset, size);
  }
  std::size_t buffered(Handle handle) override { return host_.buffered(handle); }
  bool at_eof(Handle handle) override { return host_.at_eof(handle); }
  void close(Handle handle) override;
  bool set_file_time(Handle handle, std::uint16_t time_word, std::uint16_t date_word) override;
  bool close_file(Handle handle) override;
  std::unique_ptr<TextWriter> create_text(const std::string& path) override;
  bool same_file(const std::string& path, const std::string& other) override {
    return host_.same_file(path, other);
  }
  bool is_standard_input(const std::string& path) override { return host_.is_standard_input(path); }
  bool is_terminal(const std::string& path) override { return host_.is_terminal(path); }
  bool standard_input_is_terminal() override { return host_.standard_input_is_terminal(); }
  std::size_t spare_handles() override { return host_.spare_handles(); }
  Handle hold_current_dir() override;
  bool return_to_dir(Handle directory) override;
  bool make_dir(const std::string& name) override;
  bool set_dir_time(const std::string& name, std::uint16_t time_word,
                    std::uint16_t date_word) override;
  bool change_dir(const std::string& path) override;
  void select_drive(int drive) override;
  std::string current_dir() override;
  std::string error_text() override;

  // At a failure exit: the file in hand goes, and so does its line of a
  // map in the image, which is then closed.
  void finish_at_exit();

 private:
  friend class ImageMapWriter;
  bool image_handle(Handle handle) const { return volume_ != nullptr && handle >= kImageHandles; }
  bool fail(fat::Failure failure);
  std::u16string take_long_name();
  // The directory of an image path ("::A/B/NAME" less "::"), and its last
  // component.
  bool walk_image_path(std::string_view path, fat::Cluster& dir, std::string& name);

  FileSystem& host_;
  std::unique_ptr<fat::ImageBytes> image_;
  std::unique_ptr<fat::Volume> volume_;
  std::string image_name_;  // as the messages name it
  bool long_names_ = false;
  OutputStream* warnings_ = nullptr;
  bool warned_long_name_ = false;
  std::string next_long_name_;
  fat::EntryTimes run_time_;

  // The current directory: its cluster and the names that lead to it.
  fat::Cluster current_ = fat::kRootDir;
  std::vector<std::string> current_path_;
  struct Held {
    bool open = false;
    fat::Cluster dir = fat::kRootDir;
    std::vector<std::string> path;
  };
  std::vector<Held> held_;
  std::vector<fat::Cluster> made_dirs_;  // dated by set_dir_time()

  // The files of the run's handles, by handle less kImageHandles.
  struct OpenFile {
    bool open = false;
    fat::Volume::FileId id = 0;
  };
  std::vector<OpenFile> files_;
  fat::Volume::FileId in_hand_ = 0;  // the member's file being written
  bool has_in_hand_ = false;
  bool line_of_in_hand_ = false;  // its map line was written

  ImageMapWriter* map_ = nullptr;  // in the image, while it is open
  bool map_full_ = false;          // a line of it found no room: the disk is full
  fat::Cluster map_dir_ = fat::kRootDir;
  std::string map_key_;  // its short name's key, which no member may take

  fat::Failure last_failure_ = fat::Failure::kNone;
  bool last_failure_is_image_ = false;
  std::string last_image_error_;
};

}  // namespace platform
