/*
 * Queues the text of three streams as small ops that share one circular buffer, while each record
 * only counts the ops that are its own. Ops and records both join at the back, so the oldest
 * record's ops stand at the front of the queue and its marks are plain counts from there. The
 * releases all go through take_ops(), which pops ops from the front and writes a chosen range of
 * them. begin_member() must come before the marks, and a release needs a record to work on.
 */
#include "extractor/parallel/held_output.h"

#include <cstring>
#include <optional>

#include "extractor/parallel/ring.h"
#include "mapfile/map_line.h"

namespace kippa {
HeldOutput::HeldOutput(platform::OutputStream& out, platform::OutputStream& err)
    : out_(out), err_(err), out_stand_in_(*this, out, kOut), err_stand_in_(*this, err, kErr) {}

std::unique_ptr<platform::TextWriter> HeldOutput::adopt_map(
    std::unique_ptr<platform::TextWriter> map) {
  map_ = std::move(map);
  return std::make_unique<MapStream>(*this);
}

void HeldOutput::begin_member() { records_.emplace_back(); }

void HeldOutput::mark_walk() {
  Record& current = records_.back();
  current.marked = true;
  // Without a later mark_listing(), all text after the mark counts as listing.
  current.ops_at_mark = current.ops_at_listing = current.ops;
}

void HeldOutput::mark_listing() { records_.back().ops_at_listing = records_.back().ops; }

void HeldOutput::pass(Target target, std::string_view text) {
  switch (target) {
    case kOut: out_.write(text); break;
    case kErr: err_.write(text); break;
    case kMap: map_->write(text); break;
  }
}

void HeldOutput::write(Target target, std::string_view text) {
  // A lone unmarked record can pass text on because nothing older waits ahead of it.
  if (passing_ || records_.empty() || (records_.size() == 1 && !records_.back().marked)) {
    pass(target, text);
    return;
  }
  // What a map op takes in the map file, whose "\n" is CR LF.
  const auto extra =
      static_cast<std::uint32_t>(target == kMap ? mapfile::file_bytes(text) - text.size() : 0);
  const std::size_t start = text_room(text.size());
  if (!text.empty()) std::memcpy(text_.data() + start, text.data(), text.size());
  ops_.push_back(
      {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text.size()), extra, target});
  text_bytes_ += text.size();
  Record& current = records_.back();
  ++current.ops;
  // Until the walk is marked, both marks move with the count, so a member that fails unmarked
  // still has all its text written.
  if (!current.marked) current.ops_at_mark = current.ops_at_listing = current.ops;
  if (target == kMap) held_map_bytes_ += text.size() + extra;
}

// May move all held text, so a view from op_text() or oldest_map_text() must not be kept across a
// write.
std::size_t HeldOutput::text_room(std::size_t length) {
  if (ops_.empty()) {
    if (text_.size() < length) text_.assign(length < 4096 ? 4096 : length, '\0');
    return 0;
  }
  const std::size_t head = ops_.front().start;
  const std::size_t tail = ops_.back().start + ops_.back().length;
  const bool wrapped = ops_.back().start < head;
  if (const std::optional<std::size_t> at = ring_place(text_.size(), head, tail, wrapped, length)) {
    return *at;
  }
  // No room: the held text moves to the front of a buffer twice as large.
  std::vector<char> larger(2 * text_.size() + length);
  std::size_t at = 0;
  for (Op& op : ops_) {
    if (op.length != 0) std::memcpy(larger.data() + at, text_.data() + op.start, op.length);
    // Each op's start has to follow its text; the order of ops is unchanged, so the new text goes
    // right after the last.
    op.start = static_cast<std::uint32_t>(at);
    at += op.length;
  }
  text_.swap(larger);
  return at;
}

void HeldOutput::take_ops(Record& record, std::size_t count, std::size_t first_written,
                          std::size_t end_written) {
  for (std::size_t i = 0; i < count; ++i) {
    const Op op = ops_.front();
    ops_.pop_front();
    text_bytes_ -= op.length;
    if (op.target == kMap) held_map_bytes_ -= op.length + op.newlines;
    // The op is already popped, but its bytes still lie in text_, which only text_room() changes.
    if (i >= first_written && i < end_written) pass(op.target, op_text(op));
  }
  const auto taken = static_cast<std::uint32_t>(count);
  record.ops -= taken;
  // Marks count from the record's first remaining op: with 5 ops, the mark at 2 and the listing at
  // 3, taking 2 leaves 3, 0 and 1.
  record.ops_at_mark = record.ops_at_mark > taken ? record.ops_at_mark - taken : 0;
  record.ops_at_listing = record.ops_at_listing > taken ? record.ops_at_listing - taken : 0;
}

std::string_view HeldOutput::oldest_map_text() const {
  if (records_.empty()) return {};
  for (std::size_t i = 0; i < records_.front().ops && i < ops_.size(); ++i) {
    if (ops_[i].target == kMap) return op_text(ops_[i]);
  }
  return {};
}

void HeldOutput::release_until_mark() {
  Record& oldest = records_.front();
  take_ops(oldest, oldest.ops_at_mark, 0, oldest.ops_at_mark);
}

void HeldOutput::release() {
  Record& oldest = records_.front();
  take_ops(oldest, oldest.ops, 0, oldest.ops);
  records_.pop_front();
  // The current member alone is left, and unmarked: what it holds goes
  // out now, and what it writes from here on at once.
  if (!passing_ && records_.size() == 1 && !records_.back().marked) {
    take_ops(records_.back(), records_.back().ops, 0, records_.back().ops);
  }
}

void HeldOutput::release_failed() {
  Record& oldest = records_.front();
  take_ops(oldest, oldest.ops, 0, oldest.ops_at_mark);
  records_.pop_front();
}

void HeldOutput::release_skipped(std::string_view warning) {
  Record& oldest = records_.front();
  const std::size_t listing = oldest.ops_at_listing;
  // With 6 ops, the mark at 2 and the listing at 4, ops 0 and 1 are written, 2 and 3 dropped, and
  // 4 and 5 follow the warning.
  take_ops(oldest, listing, 0, oldest.ops_at_mark);
  pass(kErr, warning);
  release();
}

void HeldOutput::drop_after(std::size_t keep) {
  std::size_t kept_ops = 0;
  for (std::size_t i = 0; i < keep && i < records_.size(); ++i) kept_ops += records_[i].ops;
  // Ops of the newest records are at the back, so popping down to the kept records' sum removes
  // exactly the others'.
  while (ops_.size() > kept_ops) {
    const Op op = ops_.back();
    ops_.pop_back();
    text_bytes_ -= op.length;
    if (op.target == kMap) held_map_bytes_ -= op.length + op.newlines;
  }
  if (records_.size() > keep) records_.resize(keep);
}

std::uint64_t HeldOutput::MapStream::position() const {
  return owner_.map_->position() + owner_.held_map_bytes_;
}

std::string HeldOutput::MapStream::read_back(std::uint64_t offset, std::size_t length) {
  const std::uint64_t written = owner_.map_->position();
  if (offset + length <= written) return owner_.map_->read_back(offset, length);
  // What lies in the file already, then the rest from held lines, rebuilt
  // as the file will hold them.
  std::string bytes;
  if (offset < written) {
    bytes = owner_.map_->read_back(offset, static_cast<std::size_t>(written - offset));
    // A short read from the file ends it here, as held bytes appended after a gap would stand at
    // the wrong offset.
    if (bytes.size() < written - offset) return bytes;
  }
  std::uint64_t position = written;
  for (const Op& op : owner_.ops_) {
    if (bytes.size() >= length) break;
    if (op.target != kMap) continue;
    const std::string file_bytes = mapfile::file_form(owner_.op_text(op));
    const std::uint64_t end = position + file_bytes.size();
    if (end > offset) {
      // Only the op that offset falls inside is cut at its front. With 100 bytes written, offset
      // 90 and length 30, the file gives 10 and held lines up to 20 more.
      const auto from = static_cast<std::size_t>(position < offset ? offset - position : 0);
      bytes.append(file_bytes, from, length - bytes.size());
    }
    position = end;
  }
  return bytes;
}

}  // namespace kippa
