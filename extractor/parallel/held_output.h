// The text of members whose files are still being made by the pool's
// workers: the output stream's, the error stream's and the map file's, held
// back per member and written in archive order once each member's file is
// made, so that the three streams read as the one-at-a-time run writes
// them.
//
// The run writes to the stand-ins out(), err() and the map's all along,
// and begins a record for each member; the records are released oldest
// first. While only the current member's record is open and unmarked, text
// passes straight on; otherwise it is kept in the current record. A member
// whose walk begins while others are held, or whose file goes to the pool,
// marks where its walk begins: when the walk or the file fails, only the
// text before the mark is written, as the run that stops there writes it.
//
// The main thread's only: workers write no text, and what they made comes
// back to the main thread, which releases the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/output_stream.h"

namespace kippa {

class HeldOutput {
 public:
  HeldOutput(platform::OutputStream& out, platform::OutputStream& err);

  platform::OutputStream& out() { return out_stand_in_; }
  platform::OutputStream& err() { return err_stand_in_; }

  // Takes the map file; the run writes to the stand-in returned.
  std::unique_ptr<platform::TextWriter> adopt_map(std::unique_ptr<platform::TextWriter> map);

  // From here on every text passes straight on, whatever is held; the
  // records stay, to be released or dropped.
  void pass_all() { passing_ = true; }

  // Starts the record of the next member.
  void begin_member();

  // Marks where the current member's walk begins: from here on its text is
  // held (with all after it) until its record is released.
  void mark_walk();

  // Marks where the current member's listing begins.
  void mark_listing();

  // Records not yet released, the current one included.
  std::size_t records() const { return records_.size(); }

  // The bytes of text held.
  std::size_t text_bytes() const { return text_bytes_; }

  // The first map text of the oldest record, or nothing.
  std::string_view oldest_map_text() const;

  // Writes the oldest record's text up to its mark, keeping the rest.
  void release_until_mark();

  // Writes the rest of the oldest record's text and drops the record.
  void release();

  // Drops the oldest record, writing only its text up to its mark: the
  // member's walk or file failed.
  void release_failed();

  // Drops the oldest record, writing its text up to its mark, then
  // `warning` on the error stream, then its listing: the member was
  // skipped where its file was to be made.
  void release_skipped(std::string_view warning);

  // Drops every record but the oldest `keep`, writing nothing of them.
  void drop_after(std::size_t keep);

 private:
  enum Target : unsigned char { kOut, kErr, kMap };
  // Held text stays far below 4 GiB (text_bytes() bounds what the run
  // holds), so 32 bits place it.
  struct Op {
    std::uint32_t start;  // of its text in text_
    std::uint32_t length;
    std::uint32_t newlines;  // of a map op: each takes one more byte in the file
    Target target;
  };
  struct Record {
    std::uint32_t ops = 0;             // ops of the record in ops_
    std::uint32_t ops_at_mark = 0;     // of them, before its walk
    std::uint32_t ops_at_listing = 0;  // before its listing
    bool marked = false;
  };

  class Stream final : public platform::OutputStream {
   public:
    Stream(HeldOutput& owner, platform::OutputStream& real, Target target)
        : owner_(owner), real_(real), target_(target) {}
    void write(std::string_view text) override { owner_.write(target_, text); }
    void flush() override { real_.flush(); }
    int write_error() const override { return real_.write_error(); }
    bool is_terminal() const override { return real_.is_terminal(); }

   private:
    HeldOutput& owner_;
    platform::OutputStream& real_;
    Target target_;
  };

  // The map's position and read-back see the held lines as if written: a
  // member's line is where the one-at-a-time run would have put it.
  class MapStream final : public platform::TextWriter {
   public:
    explicit MapStream(HeldOutput& owner) : owner_(owner) {}
    void write(std::string_view text) override { owner_.write(kMap, text); }
    std::uint64_t position() const override;
    std::string read_back(std::uint64_t offset, std::size_t length) override;
    bool reads_back() const override { return owner_.map_->reads_back(); }
    void close() override { owner_.map_->close(); }
    std::string error_text() const override { return owner_.map_->error_text(); }
    std::uint64_t given() const override { return owner_.map_->position(); }
    std::uint64_t written_out() const override { return owner_.map_->written_out(); }
    // Within what the map itself holds, as when the run ends: the lines
    // held past it are then never released.
    bool cut_back(std::uint64_t offset) override {
      return offset <= owner_.map_->position() && owner_.map_->cut_back(offset);
    }

   private:
    HeldOutput& owner_;
  };

  void write(Target target, std::string_view text);
  void pass(Target target, std::string_view text);
  // Takes the first `count` ops of the oldest record out of it, writing
  // those from `first_written` to `end_written`.
  void take_ops(Record& record, std::size_t count, std::size_t first_written,
                std::size_t end_written);
  // Where `length` more bytes of held text go, one stretch of text_.
  std::size_t text_room(std::size_t length);
  std::string_view op_text(const Op& op) const {
    return std::string_view(text_.data() + op.start, op.length);
  }

  platform::OutputStream& out_;
  platform::OutputStream& err_;
  std::unique_ptr<platform::TextWriter> map_;
  Stream out_stand_in_;
  Stream err_stand_in_;

  bool passing_ = false;
  std::deque<Record> records_;  // oldest first; the last is the current one
  std::deque<Op> ops_;
  // The ops' text, oldest first, in one stretch, or two once the newest
  // have gone round to its start; it grows only when the text held does.
  std::vector<char> text_;
  std::size_t text_bytes_ = 0;
  std::uint64_t held_map_bytes_ = 0;  // as the map file counts them: CR LF for "\n"
};

}  // namespace kippa
