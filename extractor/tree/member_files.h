// Who makes the members' files: the seam between the member loop and the
// way files are made. The member loop calls every step for every member;
// the one-thread implementation here makes nothing itself and leaves every
// file to extraction (extract.h), and the parallel one (parallel/) has
// small members' files made by worker threads while the run reads on,
// with exactly the results of the one-thread run. Only the driver knows
// which one it has.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extractor/archive/data_sink.h"
#include "extractor/fail.h"
#include "extractor/member.h"
#include "extractor/naming/member_plan.h"
#include "platform/disk.h"

namespace kippa {

class MemberFiles : public BeforeFailure {
 public:
  virtual ~MemberFiles() = default;

  // The member loop's steps, in the order it takes them.

  // Before the member's first text.
  virtual void begin_member() = 0;

  // Before the walk of a member that is not skipped. True when the
  // member's file may be made elsewhere (take_file() then says).
  virtual bool before_walk(const MemberRecord& member, const MemberPlan& plan) = 0;

  // Around the walk's making of the directory `directories[index]` in the
  // current directory. True when the walk must begin again: members before
  // were gone over again meanwhile.
  virtual bool before_make_dir(const std::vector<std::string>& directories, std::size_t index) = 0;
  virtual void after_make_dir(const std::string& name, bool made) = 0;

  // After the walk of a member that before_walk() said may go elsewhere,
  // in place of creating its file: true when it is taken, false when
  // extraction makes it after all.
  virtual bool take_file(const MemberRecord& member, const MemberPlan& plan) = 0;

  // Before the member's listing.
  virtual void before_listing() = 0;

  // Where the current member's data goes: `own_file`, the sink over the
  // file that extraction made for it (null where it has none, and the data
  // is read and dropped), or the sink of the file that was taken.
  virtual DataSink* data_sink(DataSink* own_file) = 0;

  // At the member's end, `size` its data size.
  virtual void finish_member(std::size_t size) = 0;

  // Makes the file system and the streams what the one-thread run has made
  // of the members so far. True when that meant going back over members,
  // so that a failure of the current member may be gone when it is tried
  // again.
  virtual bool settle() = 0;

  // After the last member: every file made, every text written.
  virtual void end_of_run() = 0;
};

// Every file made by extraction, one member after the other.
class OneThreadFiles final : public MemberFiles {
 public:
  void begin_member() override {}
  bool before_walk(const MemberRecord&, const MemberPlan&) override { return false; }
  bool before_make_dir(const std::vector<std::string>&, std::size_t) override { return false; }
  void after_make_dir(const std::string&, bool) override {}
  bool take_file(const MemberRecord&, const MemberPlan&) override { return false; }
  void before_listing() override {}
  DataSink* data_sink(DataSink* own_file) override { return own_file; }
  void finish_member(std::size_t) override {}
  bool settle() override { return false; }
  void before_failure() override {}
  void end_of_run() override {}
};

}  // namespace kippa
