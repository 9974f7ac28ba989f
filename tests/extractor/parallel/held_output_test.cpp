#include "extractor/parallel/held_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapfile/map_line.h"

namespace kippa {
namespace {

// All three streams write into one log, "o:", "e:" or "m:" before each
// text, so that the order across them shows.
struct Log {
  std::string text;
};

class LogStream final : public platform::OutputStream {
 public:
  LogStream(Log& log, const char* tag) : log_(log), tag_(tag) {}
  void write(std::string_view text) override { log_.text.append(tag_).append(text).append("|"); }
  void flush() override {}

 private:
  Log& log_;
  const char* tag_;
};

class LogMap final : public platform::TextWriter {
 public:
  explicit LogMap(Log& log) : log_(log) {}
  void write(std::string_view text) override {
    log_.text.append("m:").append(text).append("|");
    file += mapfile::file_form(text);
  }
  std::uint64_t position() const override { return file.size(); }
  std::string read_back(std::uint64_t offset, std::size_t length) override {
    return file.substr(offset, length);
  }
  void close() override {}
  std::string file;

 private:
  Log& log_;
};

struct Streams {
  Streams() {
    auto file = std::make_unique<LogMap>(log);
    real_map = file.get();
    map_stream = held.adopt_map(std::move(file));
  }
  Log log;
  LogStream out{log, "o:"};
  LogStream err{log, "e:"};
  HeldOutput held{out, err};
  LogMap* real_map;
  std::unique_ptr<platform::TextWriter> map_stream;
};

// One member as the run writes it: its line's start, its text before and
// after its file, its map line.
void member(Streams& s, const std::string& name, bool to_pool) {
  s.held.begin_member();
  s.held.out().write("\nc ");
  if (to_pool) s.held.mark_walk();
  s.map_stream->write(name + " " + name + ".MAP\n");
  s.held.mark_listing();
  s.held.out().write(".");
}

TEST(HeldOutputTest, TextComesOutInMemberOrderAcrossTheStreams) {
  Streams s;
  member(s, "a", false);
  EXPECT_EQ(s.log.text, "o:\nc |m:a a.MAP\n|o:.|") << "nothing held: straight on";
  s.held.release();
  member(s, "b", true);
  member(s, "c", false);
  s.held.err().write("warning about c\n");
  member(s, "d", true);
  EXPECT_EQ(s.log.text, "o:\nc |m:a a.MAP\n|o:.|o:\nc |") << "b's text after its mark waits";
  s.held.release();  // b's file is made
  s.held.release();  // c has no file
  EXPECT_EQ(s.log.text,
            "o:\nc |m:a a.MAP\n|o:.|o:\nc |m:b b.MAP\n|o:.|o:\nc |m:c c.MAP\n|o:.|"
            "e:warning about c\n|");
  s.held.release();
  s.held.out().write("after d");
  EXPECT_EQ(s.held.records(), 0u);
  const std::string tail = "o:\nc |m:d d.MAP\n|o:.|o:after d|";
  EXPECT_EQ(s.log.text.substr(s.log.text.size() - tail.size()), tail);
}

TEST(HeldOutputTest, AFileThatFailsKeepsOnlyTheTextBeforeItsMark) {
  Streams s;
  member(s, "a", true);
  member(s, "b", true);
  s.held.release_failed();
  EXPECT_EQ(s.log.text, "o:\nc |");
  EXPECT_EQ(s.real_map->file, "");
  EXPECT_EQ(s.map_stream->position(), std::string("b b.MAP\r\n").size())
      << "the dropped line no longer counts";
}

TEST(HeldOutputTest, ASkippedFileKeepsItsListingAndLaterRecordsCanBeDropped) {
  Streams s;
  member(s, "a", true);
  member(s, "b", true);
  member(s, "c", true);
  s.held.release_skipped("skipping a\n");
  EXPECT_EQ(s.log.text, "o:\nc |e:skipping a\n|o:.|");
  s.held.drop_after(1);
  EXPECT_EQ(s.held.records(), 1u);
  EXPECT_EQ(s.map_stream->position(), std::string("b b.MAP\r\n").size());
  s.held.release();
  EXPECT_EQ(s.log.text, "o:\nc |e:skipping a\n|o:.|o:\nc |m:b b.MAP\n|o:.|");
  EXPECT_EQ(s.map_stream->position(), s.real_map->position());
}

TEST(HeldOutputTest, HeldMapLinesHaveTheirPlaceAndReadBack) {
  Streams s;
  member(s, "first\nname", false);
  s.held.release();
  const std::uint64_t written = s.real_map->position();
  member(s, "held", true);
  const std::uint64_t second = s.map_stream->position();
  member(s, "later", true);
  EXPECT_EQ(second, written + std::string("held held.MAP\r\n").size());
  EXPECT_EQ(s.map_stream->read_back(0, 11), "first\r\nname");
  EXPECT_EQ(s.map_stream->read_back(written, 4), "held");
  EXPECT_EQ(s.map_stream->read_back(second, 5), "later");
  EXPECT_EQ(s.map_stream->read_back(written - 4, 8), "AP\r\nheld") << "across the written end";
  s.held.release();
  s.held.release();
  EXPECT_EQ(s.real_map->read_back(second, 5), "later");
  EXPECT_EQ(s.map_stream->position(), s.real_map->position());
}

// Held text goes round its buffer and the buffer grows, over thousands of
// members of every length, with members released a few at a time and some
// dropped: what comes out, and what reads back, is what went in.
TEST(HeldOutputTest, HeldTextSurvivesGoingRoundAndGrowing) {
  Streams s;
  std::string want;
  std::size_t held = 0, next = 0, released = 0;
  auto name_of = [](std::size_t i) { return std::string(1 + i * 7 % 300, 'a' + i % 26); };
  for (int round = 0; round < 400; ++round) {
    for (int i = 0; i < 1 + round % 13; ++i, ++next, ++held) {
      const std::uint64_t at = s.map_stream->position();
      member(s, name_of(next), true);
      EXPECT_EQ(s.map_stream->read_back(at, name_of(next).size()), name_of(next)) << next;
    }
    if (round % 50 == 49) {
      // The newest member fails: it is dropped, its text never written.
      s.held.drop_after(held - 1);
      --held;
      --next;
    }
    // Most of what is held goes, so that the buffer settles and goes round.
    for (std::size_t i = 0; i + 2 < held; ++i) {
      const std::string name = name_of(released++);
      want += "o:\nc |m:" + name + " " + name + ".MAP\n|o:.|";
      s.held.release();
    }
    held = next - released;
  }
  while (released < next) {
    const std::string name = name_of(released++);
    want += "o:\nc |m:" + name + " " + name + ".MAP\n|o:.|";
    s.held.release();
  }
  EXPECT_EQ(s.log.text, want);
  EXPECT_EQ(s.map_stream->position(), s.real_map->position());
}

// The edges of the held text's buffer (4096 bytes at first): a text that
// just fits at its end or before the oldest text, and one that is a byte
// too long for either, which grows it.
TEST(HeldOutputTest, HeldTextFillsItsBufferToTheByteAndNoFurther) {
  struct Step {
    std::size_t hold;  // a member whose map text takes this many bytes, or
    int release = 0;   // the oldest ones released
  };
  const std::vector<std::vector<Step>> runs = {
      // 3000 and 1000 held, the first released: 96 bytes left at the end.
      {{3000}, {1000}, {0, 1}, {97}, {2903}, {1}, {0, 4}},  // wraps, fits exactly, grows
      {{3000}, {1000}, {0, 1}, {96}, {3000}, {1}, {0, 4}},  // fits at the end and the front
      {{3000}, {1000}, {0, 1}, {3001}, {0, 2}},             // fits neither: grows
  };
  for (const std::vector<Step>& run : runs) {
    Streams s;
    std::string want;
    char fill = 'a';
    std::vector<std::string> texts;
    for (const Step& step : run) {
      if (step.hold > 0) {
        texts.push_back(std::string(step.hold, fill++));
        s.held.begin_member();
        s.held.mark_walk();  // its file goes to the pool: its text is held
        s.map_stream->write(texts.back());
      }
      for (int i = 0; i < step.release; ++i) s.held.release();
    }
    for (const std::string& text : texts) want += "m:" + text + "|";
    EXPECT_EQ(s.log.text, want);
  }
}

}  // namespace
}  // namespace kippa
