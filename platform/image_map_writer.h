// The map of a run in its FAT image (g ::MAP), for ImageFileSystem.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapfile/map_line.h"
#include "platform/disk.h"
#include "platform/fat_volume.h"
#include "platform/image_file_system.h"

namespace platform {

// The map in the image: a file of the run that stays open, written out in
// pieces, each followed by its clusters in the FAT and its entry, so that
// the map on the image names what was written out whenever the run ends.
// The text last written is always held, so that a failure exit can take
// back the line of the file in hand.
class ImageMapWriter final : public TextWriter {
 public:
  ImageMapWriter(ImageFileSystem& owner, fat::Volume::FileId id) : owner_(owner), id_(id) {}
  ~ImageMapWriter() override {
    if (owner_.map_ == this) owner_.map_ = nullptr;
  }

  void write(std::string_view text) override {
    if (closed_) return;
    if (held_.size() >= kPiece) write_out();
    const std::uint64_t start = position();
    const bool of_in_hand = owner_.has_in_hand_ && !owner_.line_of_in_hand_;
    if (of_in_hand) {
      owner_.line_of_in_hand_ = true;
      line_start_ = start;
    }
    held_ += mapfile::file_form(text);
    // The room the held lines need is kept free for them. A line that no
    // longer fits ends the run with a full disk: the file in hand fails,
    // and its line goes with it; any other line goes at once.
    fat::Volume& volume = *owner_.volume_;
    const std::uint32_t needed = volume.clusters_for(id_, held_.size());
    if (needed > volume.free_clusters()) {
      owner_.map_full_ = true;
      if (!of_in_hand) take_back_from(start);
      volume.reserve_for(id_, volume.clusters_for(id_, held_.size()));
      return;
    }
    volume.reserve_for(id_, needed);
  }
  std::uint64_t position() const override { return written_ + held_.size(); }
  std::string read_back(std::uint64_t offset, std::size_t length) override {
    std::string bytes;
    if (offset < written_) {
      const std::size_t from_image =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, written_ - offset));
      bytes.resize(from_image);
      if (!owner_.volume_->read_file(id_, offset, bytes.data(), from_image)) return std::string();
      length -= from_image;
      offset += from_image;
    }
    if (offset >= written_ && offset - written_ < held_.size()) {
      bytes += held_.substr(static_cast<std::size_t>(offset - written_), length);
    }
    return bytes;
  }
  void close() override {
    if (closed_) return;
    write_out();
    closed_ = true;
    fat::Failure failure = owner_.volume_->close_file(id_);
    if (failure == fat::Failure::kNone) failure = owner_.volume_->commit();
    if (failure != fat::Failure::kNone && error_.empty()) error_ = text_of(failure);
    owner_.map_ = nullptr;
  }
  std::string error_text() const override { return error_; }
  std::uint64_t written_out() const override { return written_; }
  // Only what is still held can be taken back; what is held up to the
  // offset is then written out.
  bool cut_back(std::uint64_t offset) override {
    if (offset < written_ || offset > position()) return false;
    take_back_from(offset);
    write_out();
    return error_.empty();
  }

  // Takes back what was written from `offset` on, which is still held.
  void take_back_from(std::uint64_t offset) {
    if (offset >= written_ && offset - written_ <= held_.size()) {
      held_.resize(static_cast<std::size_t>(offset - written_));
    }
    owner_.volume_->reserve_for(id_, owner_.volume_->clusters_for(id_, held_.size()));
  }
  std::uint64_t line_start() const { return line_start_; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  std::string text_of(fat::Failure failure) const {
    return owner_.image_name_ + ": " + fat::failure_text(failure);
  }

  void write_out() {
    if (held_.empty() || !error_.empty()) {
      held_.clear();
      return;
    }
    std::size_t put = 0;
    fat::Failure failure = owner_.volume_->write(id_, held_.data(), held_.size(), put);
    written_ += put;
    if (failure == fat::Failure::kNone) failure = owner_.volume_->sync_file(id_);
    if (failure != fat::Failure::kNone) error_ = text_of(failure);
    held_.clear();
    owner_.volume_->reserve_for(id_, 0);
  }

  ImageFileSystem& owner_;
  fat::Volume::FileId id_;
  std::string held_;
  std::uint64_t written_ = 0;
  std::uint64_t line_start_ = 0;
  bool closed_ = false;
  std::string error_;
};

}  // namespace platform
