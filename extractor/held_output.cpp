#include "extractor/held_output.h"

#include <algorithm>

namespace kippa {
namespace {

// What `text` takes in the map file, whose "\n" is CR LF.
std::uint64_t map_bytes(std::string_view text) {
  return text.size() + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// Drops text once this much of the buffer's front has been written.
constexpr std::size_t kCompactAt = 64 * 1024;

}  // namespace

HeldOutput::HeldOutput(platform::OutputStream& out, platform::OutputStream& err,
                       platform::TextWriter& map)
    : out_(out),
      err_(err),
      map_(map),
      out_stand_in_(*this, out, kOut),
      err_stand_in_(*this, err, kErr),
      map_stand_in_(*this) {}

void HeldOutput::begin_member() { records_.emplace_back(); }

void HeldOutput::mark_file() {
  Record& current = records_.back();
  current.marked = true;
  current.ops_at_mark = current.ops;
}

void HeldOutput::pass(Target target, std::string_view text) {
  switch (target) {
    case kOut: out_.write(text); break;
    case kErr: err_.write(text); break;
    case kMap: map_.write(text); break;
  }
}

void HeldOutput::write(Target target, std::string_view text) {
  if (records_.empty() || (records_.size() == 1 && !records_.back().marked)) {
    pass(target, text);
    return;
  }
  ops_.push_back({target, text.size()});
  text_.append(text);
  ++records_.back().ops;
  if (target == kMap) held_map_bytes_ += map_bytes(text);
}

void HeldOutput::write_ops(Record& record, std::size_t count) {
  for (std::size_t i = 0; i < record.ops; ++i) {
    const Op op = ops_.front();
    ops_.pop_front();
    const std::string_view text(text_.data() + text_start_, op.length);
    if (op.target == kMap) held_map_bytes_ -= map_bytes(text);
    if (i < count) pass(op.target, text);
    text_start_ += op.length;
  }
  record.ops = 0;
  if (text_start_ == text_.size()) {
    text_.clear();
    text_start_ = 0;
  } else if (text_start_ >= kCompactAt && text_start_ * 2 >= text_.size()) {
    text_.erase(0, text_start_);
    text_start_ = 0;
  }
}

void HeldOutput::release(bool whole) {
  Record& oldest = records_.front();
  write_ops(oldest, whole || !oldest.marked ? oldest.ops : oldest.ops_at_mark);
  records_.pop_front();
  // The current member alone is left, and its file is not in the pool:
  // what it holds goes out now, and what it writes from here on at once.
  if (records_.size() == 1 && !records_.back().marked) write_ops(records_.back(), records_.back().ops);
}

std::uint64_t HeldOutput::MapStream::position() const {
  return owner_.map_.position() + owner_.held_map_bytes_;
}

std::string HeldOutput::MapStream::read_back(std::uint64_t offset, std::size_t length) {
  const std::uint64_t written = owner_.map_.position();
  if (offset + length <= written) return owner_.map_.read_back(offset, length);
  // The bytes lie in held lines: rebuilt as the file will hold them.
  std::string bytes;
  std::uint64_t position = written;
  std::size_t text_at = owner_.text_start_;
  for (const Op& op : owner_.ops_) {
    const std::string_view text(owner_.text_.data() + text_at, op.length);
    text_at += op.length;
    if (op.target != kMap) continue;
    for (char c : text) {
      if (c == '\n') {
        if (position >= offset && bytes.size() < length) bytes += '\r';
        ++position;
      }
      if (position >= offset && bytes.size() < length) bytes += c;
      ++position;
    }
    if (bytes.size() >= length) break;
  }
  return bytes;
}

}  // namespace kippa
