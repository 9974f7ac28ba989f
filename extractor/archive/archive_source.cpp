#include "extractor/archive/archive_source.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "extractor/archive/first_block.h"
#include "extractor/decode/decode_ahead.h"
#include "extractor/decode/memory_left.h"
#include "extractor/member.h"

namespace kippa {
namespace {

// How the compressed stream's source reads the file on the main thread:
// through the file system, whose reads are short only at the end of the
// file, so a read that the bytes already read leave short is filled from
// the file.
struct MainThreadReads {
  static constexpr bool kFillsRead = true;

  long read(platform::Handle file, void* buffer, std::size_t count) {
    return file_system.read(file, buffer, count);
  }
  std::string error_text() { return file_system.error_text(); }

  platform::FileSystem& file_system;
};

// How it reads the file on the thread that decodes: through the writer,
// whose reads may come from any thread and give what the system's read
// gives, as do the bytes already read, served alone.
struct DecodingThreadReads {
  static constexpr bool kFillsRead = false;

  long read(platform::Handle file, void* buffer, std::size_t count) {
    return reader.read_source(file, buffer, count, error);
  }
  std::string error_text() { return reader.error_text(error); }

  platform::FileWriter& reader;
  int error = 0;
};

// The compressed bytes: those already read (the first block, and on the
// thread that decodes what the platform read ahead of it), then the rest
// of the file as `Reads` reads it.
template <class Reads>
class FileSource final : public ByteSource {
 public:
  FileSource(Reads reads, platform::Handle file, std::vector<unsigned char> first,
             std::atomic<bool>& file_failed)
      : reads_(reads), file_(file), first_(std::move(first)), file_failed_(file_failed) {}

  long read(void* buffer, std::size_t count) override {
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    if (first_start_ < first_.size()) {
      const std::size_t held = first_.size() - first_start_;
      done = held < count ? held : count;
      std::memcpy(into, first_.data() + first_start_, done);
      first_start_ += done;
      if (first_start_ == first_.size()) first_ = std::vector<unsigned char>();
      if (done == count || !Reads::kFillsRead) return static_cast<long>(done);
    }
    const long got = reads_.read(file_, into + done, count - done);
    if (got < 0) {
      file_failed_ = true;
      return -1;
    }
    return static_cast<long>(done) + got;
  }

  std::string error_text() override { return reads_.error_text(); }

 private:
  Reads reads_;
  platform::Handle file_;
  std::vector<unsigned char> first_;
  std::size_t first_start_ = 0;
  std::atomic<bool>& file_failed_;
};

}  // namespace

ArchiveSource::ArchiveSource(platform::FileSystem& file_system, platform::Handle archive,
                             Decoding decoding)
    : file_system_(file_system), archive_(archive), held_(kBlockSize) {
  long got = file_system_.read(archive_, held_.data(), held_.size());
  if (got < 0) {
    failed_ = true;
    failure_ = file_system_.error_text();
    held_.clear();
    return;
  }
  held_.resize(static_cast<std::size_t>(got));
  if (is_tar_header(held_.data(), held_.size())) return;
  compression_ = detect_compression(held_.data(), held_.size());
  if (compression_ == Compression::kNone) {
    not_tar_ = !looks_like_tar(held_.data(), held_.size());
    if (not_tar_ && held_.size() < static_cast<std::size_t>(kBlockSize)) {
      // A short first block is judged only when the file ended there: a
      // read that failed after part of it is reported as that failure.
      unsigned char probe;
      const long more = file_system_.read(archive_, &probe, 1);
      if (more != 0) not_tar_ = false;
      if (more > 0) held_.push_back(probe);
      if (more < 0) {
        failed_ = true;
        failure_ = file_system_.error_text();
      }
    }
    if (not_tar_) {
      unread_compression_ = unread_compression(held_.data(), held_.size());
      other_archive_ = other_archive(held_.data(), held_.size());
    }
    return;
  }
  // The threads that decode are there for speed alone: fewer decode where
  // the memory that they may take cannot be had beside a margin for what
  // the run itself may still take, and the main thread decodes, as with
  // KIPPA_THREADS=1, where not even the thread ahead can have its own. So
  // a run never fails for memory that only its threads would take.
  if (decoding.reader != nullptr && decoding.threads > 0 &&
      memory_left(DecodeAhead::kMemory + kRunHeadroom)) {
    int threads = decoding.threads_for(compression_);
    while (threads > 1 && !memory_left(DecodeAhead::kMemory + kRunHeadroom +
                                       threaded_decoding_memory(compression_, threads))) {
      threads /= 2;
    }
    // What the platform read ahead of the first block is taken now, so
    // that the thread can read the file on from where the system stands.
    const std::size_t ahead = file_system_.buffered(archive_);
    const std::size_t first = held_.size();
    held_.resize(first + ahead);
    const long got = ahead > 0 ? file_system_.read(archive_, held_.data() + first, ahead) : 0;
    held_.resize(first + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == static_cast<long>(ahead)) {
      auto decoder = make_decompressor(
          compression_,
          std::make_unique<FileSource<DecodingThreadReads>>(
              DecodingThreadReads{*decoding.reader}, archive_, std::move(held_), file_failed_),
          threads);
      auto decode_ahead = std::make_unique<DecodeAhead>(std::move(decoder), *decoding.reader);
      ahead_ = decode_ahead.get();
      decompressor_ = std::move(decode_ahead);
      if (ahead_->started()) {
        decoding_memory_ = DecodeAhead::kMemory + threaded_decoding_memory(compression_, threads);
      }
    }
  }
  if (!decompressor_) {
    decompressor_ = make_decompressor(
        compression_, std::make_unique<FileSource<MainThreadReads>>(
                          MainThreadReads{file_system_}, archive_, std::move(held_), file_failed_));
  }
  // What the stream holds is held to the same rule as a plain archive: a
  // gzip of a text file is no tar archive either. A stream that fails
  // already in its first block fails again on the first read, and is
  // reported as the failure it is.
  held_.assign(kBlockSize, 0);
  const long decoded = decompressor_->read(held_.data(), held_.size());
  held_.resize(decoded > 0 ? static_cast<std::size_t>(decoded) : 0);
  if (decoded >= 0) not_tar_ = !looks_like_tar(held_.data(), held_.size());
}

long ArchiveSource::read(void* buffer, std::size_t count) {
  if (held_start_ == held_.size()) {
    if (decompressor_) return decompressor_->read(buffer, count);
    if (failed_) return -1;
    return file_system_.read(archive_, buffer, count);
  }
  const std::size_t held = held_.size() - held_start_;
  const std::size_t taken = held < count ? held : count;
  std::memcpy(buffer, held_.data() + held_start_, taken);
  held_start_ += taken;
  if (taken == count) return static_cast<long>(taken);
  // held_ is used up at this point, so the inner call goes straight to the decompressor or the
  // file and the recursion is one level deep. With 512 held and 32256 asked for, it reads 31744.
  long got = read(static_cast<unsigned char*>(buffer) + taken, count - taken);
  if (got < 0 && !decompressor_) return keep_failure(taken);
  if (got < 0) return -1;
  return static_cast<long>(taken) + got;
}

long ArchiveSource::discard(std::uint64_t count) { return pass(count, false); }

long ArchiveSource::skip(std::uint64_t count) { return pass(count, true); }

long ArchiveSource::pass(std::uint64_t count, bool seek) {
  const std::uint64_t held = held_.size() - held_start_;
  const std::uint64_t taken = held < count ? held : count;
  held_start_ += static_cast<std::size_t>(taken);
  if (taken == count) return static_cast<long>(taken);
  long got;
  if (decompressor_) {
    // `seek` makes no difference here: a compressed stream has to be decoded to be passed over.
    got = decompressor_->discard(count - taken);
  } else if (failed_) {
    got = -1;
  } else if (seek) {
    got = file_system_.skip(archive_, count - taken);
  } else {
    got = file_system_.discard(archive_, count - taken);
  }
  if (got < 0 && !decompressor_) return keep_failure(taken);
  if (got < 0) return -1;
  return static_cast<long>(taken) + got;
}

// Must follow the failed call directly, as it takes the file system's current error text. With
// nothing served the failure is returned at once and not stored.
long ArchiveSource::keep_failure(std::size_t served) {
  if (served == 0) return -1;
  failed_ = true;
  failure_ = file_system_.error_text();
  return static_cast<long>(served);
}

ArchiveSource::End ArchiveSource::at_end() {
  // Held bytes come before a kept failure, so what was read ahead of the failure is still served.
  // Asking twice without a read in between decodes nothing more.
  if (held_start_ < held_.size()) return End::kMore;
  if (failed_) return End::kFailed;
  if (!decompressor_) return file_system_.at_eof(archive_) ? End::kEnd : End::kMore;
  held_.resize(kBlockSize);
  held_start_ = 0;
  long got = decompressor_->read(held_.data(), held_.size());
  held_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (got < 0) return End::kFailed;
  return got == 0 ? End::kEnd : End::kMore;
}

long ArchiveSource::transfer(platform::Handle to, std::uint64_t count, std::uint64_t needed) {
  // Held bytes are already behind the file's position, so a transfer would leave them out of the
  // output. After a kept failure the refusal sends the caller to read(), which reports it.
  if (decompressor_ || failed_ || held_start_ < held_.size()) {
    return platform::FileSystem::kCannotTransfer;
  }
  return file_system_.transfer(archive_, to, count, needed);
}

bool ArchiveSource::finish() {
  if (!decompressor_) return true;
  held_start_ = held_.size();
  constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
  long got;
  // A single discard stops after 2^40 bytes at the latest, so it is repeated until it gives 0, the
  // end of the stream, or a negative count, a failure.
  do {
    got = decompressor_->discard(kLarge);
  } while (got > 0);
  return got == 0;
}

std::string ArchiveSource::error_text() {
  if (decompressor_) return decompressor_->error_text();
  if (failed_) return failure_;
  return file_system_.error_text();
}

bool ArchiveSource::failed_for_memory() {
  return decompressor_ && decompressor_->failed_for_memory();
}

bool ArchiveSource::read_offset(std::uint64_t& offset, std::uint64_t& size) {
  // While held bytes remain, the file's position is past the next byte that read() gives: with the
  // whole first block unserved it is 512, not 0.
  if (decompressor_ || held_start_ < held_.size()) return false;
  return file_system_.read_offset(archive_, offset, size);
}

std::uint64_t ArchiveSource::decoding_memory() const { return decoding_memory_; }

std::size_t ArchiveSource::buffered() {
  const std::size_t held = held_.size() - held_start_;
  if (ahead_ != nullptr) return held + ahead_->ready();
  // When the main thread decodes, only held_ counts, since a byte beyond it may need a read of the
  // file first.
  return decompressor_ ? held : held + file_system_.buffered(archive_);
}

int Decoding::threads_for(Compression compression) const {
  return decoding_threads(compression, threads, beside_workers);
}

}  // namespace kippa
