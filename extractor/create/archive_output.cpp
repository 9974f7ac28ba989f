/*
 * Takes the archive's bytes through one or two sinks to a file or standard output. write() hands
 * them to the compressor, if the path's ending asks for one, and the compressor's output goes to a
 * FileSink, which gathers small pieces. The headers, padding and zeros all pass through write(),
 * so written_ counts the bytes before compression, the count that finish() builds the archive's
 * end from. From the file's creation until finish(), a hook in the failure exits abandons the file
 * if the run fails. finish() has to be the last call.
 */
#include "extractor/create/archive_output.h"

#include "extractor/archive/archive_reader.h"
#include "extractor/member.h"
#include "extractor/naming/printable.h"

namespace kippa {
namespace {

constexpr std::size_t kFileBuffer = 1024 * 1024;

// The archive file, or standard output, as the last sink: what it takes is
// held and written in pieces of a megabyte.
class FileSink final : public ByteSink {
 public:
  FileSink(platform::TreeFiles& tree, platform::Handle file) : tree_(tree), file_(file) {
    buffer_.reserve(kFileBuffer);
  }

  bool write(const void* data, std::size_t count) override {
    if (failed_) return false;
    const auto* in = static_cast<const char*>(data);
    // What is held goes out first when the new bytes would not fit, so the order holds even for a
    // large piece that then passes the buffer by. With 1,000,000 bytes held, 100,000 more would
    // make 1,100,000, above 1,048,576: the million is written and the buffer starts again with the
    // 100,000.
    if (buffer_.size() + count > kFileBuffer && !flush()) return false;
    if (count >= kFileBuffer) return keep(tree_.write(file_, in, count));
    buffer_.append(in, count);
    return true;
  }
  bool finish() override { return !failed_ && flush(); }
  std::string error_text() override { return tree_.error_text(); }

 private:
  bool flush() {
    if (buffer_.empty()) return true;
    const bool written = keep(tree_.write(file_, buffer_.data(), buffer_.size()));
    // Emptied after a failed write too: keep() has set failed_, and nothing is tried again.
    buffer_.clear();
    return written;
  }
  bool keep(bool ok) {
    if (!ok) failed_ = true;
    return ok;
  }

  platform::TreeFiles& tree_;
  platform::Handle file_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace

// A half-written archive is removed when a failure ends the run.
class ArchiveOutput::RemoveOnFailure final : public BeforeFailure {
 public:
  RemoveOnFailure(platform::TreeFiles& tree, platform::Handle file) : tree_(tree), file_(file) {}
  void before_failure() override {
    if (file_ != platform::kNoHandle) tree_.abandon(file_);
    // Forgotten once abandoned, so that a second call does nothing.
    file_ = platform::kNoHandle;
  }

 private:
  platform::TreeFiles& tree_;
  platform::Handle file_;
};

ArchiveOutput::ArchiveOutput(platform::TreeFiles& tree, FailureExits& failures,
                             const std::string& path, platform::FileId& id)
    : tree_(tree), failures_(failures), path_(path) {
  id = platform::FileId{};
  if (path == kStandardInput) {
    file_ = tree.standard_output();
  } else {
    file_ = tree.create_beside(path, id);
    if (file_ == platform::kNoHandle) {
      fail_message(
          failures, kStatusOpen,
          platform::format("kippa: cannot create the archive %s\n", printable(path).c_str()) +
              dos_error(tree.error_text()));
    }
    remove_on_failure_ = std::make_unique<RemoveOnFailure>(tree, file_);
    // Registered only now that there is a file to remove; standard output gets no hook.
    failures.before_failure = remove_on_failure_.get();
  }
  file_sink_ = std::make_unique<FileSink>(tree, file_);
  sink_ = file_sink_.get();
  const Compression compression =
      path == kStandardInput ? Compression::kNone : compression_for_name(path);
  compressor_ = make_compressor(compression, *file_sink_);
  if (compressor_) sink_ = compressor_.get();
}

ArchiveOutput::~ArchiveOutput() {
  // The failure exits outlive this object, so its hook must not stay behind in them; another one's
  // hook is left alone.
  if (failures_.before_failure == remove_on_failure_.get()) failures_.before_failure = nullptr;
}

void ArchiveOutput::fail(int status, const std::string& why) {
  const std::string context =
      path_ == kStandardInput
          ? std::string("kippa: cannot write the archive to standard output\n")
          : platform::format("kippa: cannot write the archive %s\n", printable(path_).c_str());
  fail_message(failures_, status, context + dos_error(why));
}

void ArchiveOutput::write(const void* data, std::size_t count) {
  if (!sink_->write(data, count)) {
    const std::string why = sink_->error_text();
    // The memory status hangs on this exact text, which the compressors set themselves: a change
    // of wording there has to be made here too.
    fail(sink_->failed_in_compressor() && why == "Not enough memory" ? kStatusMemory
                                                                     : kStatusReadWrite,
         why);
  }
  written_ += count;
}

void ArchiveOutput::write_header(const MemberHeader& header) {
  const std::string blocks = header_blocks(header);
  write(blocks.data(), blocks.size());
}

void ArchiveOutput::pad(std::uint64_t size) {
  static const char zeros[kBlockSize] = {};
  // In blocks of 512 bytes, 700 bytes of data take up 1024 and get 324 zeros; data that ends on a
  // block boundary gets none.
  const std::uint64_t padding = block_bytes(size) - size;
  if (padding > 0) write(zeros, static_cast<std::size_t>(padding));
}

void ArchiveOutput::write_zeros(std::uint64_t count) {
  static const char zeros[kBlockSize] = {};
  while (count > 0) {
    const std::size_t piece = count < kBlockSize ? static_cast<std::size_t>(count) : kBlockSize;
    write(zeros, piece);
    count -= piece;
  }
}

void ArchiveOutput::finish() {
  const std::string end = archive_end(written_);
  write(end.data(), end.size());
  // One call ends the whole chain: a compressor writes its last output and then finishes the file
  // sink below it.
  if (!sink_->finish()) fail(kStatusReadWrite, sink_->error_text());
  if (path_ == kStandardInput) return;
  failures_.before_failure = nullptr;
  if (!tree_.commit(file_, path_)) fail(kStatusReadWrite, tree_.error_text());
}

}  // namespace kippa
