// The text of members whose files are still being made by the pool's
// workers: the output stream's, the error stream's and the map file's, held
// back per member and written in archive order once each member's file is
// made, so that the three streams read as the one-at-a-time run writes
// them.
//
// The run writes to the stand-ins out(), err() and map() all along, and
// begins a record for each member; the records are released oldest first.
// While only the current member's record is open and its file is not in
// the pool, text passes straight on; otherwise it is kept in the current
// record. A member whose file is handed over marks where its file is made:
// when making it fails, only the text before the mark is written, as the
// run that stops at that file writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/output_stream.h"

namespace kippa {

class HeldOutput {
 public:
  HeldOutput(platform::OutputStream& out, platform::OutputStream& err, platform::TextWriter& map);

  platform::OutputStream& out() { return out_stand_in_; }
  platform::OutputStream& err() { return err_stand_in_; }
  platform::TextWriter& map() { return map_stand_in_; }

  // Starts the record of the next member.
  void begin_member();

  // Marks the current member's file as handed over: from here on its text
  // is held (with all after it) until its record is released.
  void mark_file();

  // Records not yet released, the current one included.
  std::size_t records() const { return records_.size(); }
  bool oldest_marked() const { return records_.front().marked; }

  // Writes the oldest record and drops it: all of its text when its file
  // was made (or it has none), only the text before its mark when making
  // the file failed.
  void release(bool whole);

 private:
  enum Target : unsigned char { kOut, kErr, kMap };
  struct Op {
    Target target;
    std::size_t length;
  };
  struct Record {
    std::size_t ops = 0;          // ops of the record in ops_
    std::size_t ops_at_mark = 0;  // of them, before its mark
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
    void close() override { owner_.map_.close(); }

   private:
    HeldOutput& owner_;
  };

  void write(Target target, std::string_view text);
  void pass(Target target, std::string_view text);
  // Writes the first `count` ops of the oldest record and drops the rest
  // of them.
  void write_ops(Record& record, std::size_t count);

  platform::OutputStream& out_;
  platform::OutputStream& err_;
  platform::TextWriter& map_;
  Stream out_stand_in_;
  Stream err_stand_in_;
  MapStream map_stand_in_;

  std::deque<Record> records_;  // oldest first; the last is the current one
  std::deque<Op> ops_;
  std::string text_;            // of the ops, from text_start_ on
  std::size_t text_start_ = 0;
  std::uint64_t held_map_bytes_ = 0;  // as the map file counts them: CR LF for "\n"
};

}  // namespace kippa
