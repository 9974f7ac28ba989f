// The archive's bytes as the reading loop takes them: the file itself, or
// what the compressed stream in it holds. Which of the two is chosen once,
// when the source is made, from the archive's first block; nothing that
// reads from the source knows which it got.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extractor/archive/first_block.h"
#include "extractor/decode/byte_source.h"
#include "extractor/decode/decompress.h"
#include "platform/disk.h"
#include "platform/file_writer.h"

namespace kippa {

class DecodeAhead;

// How a compressed archive is decoded: on the main thread (no reader, or
// no threads), or ahead on a thread of its own that reads the archive
// through `reader`, its decoder taking up to `threads` threads in all, or
// fewer `beside_workers`, while workers make the files on the same
// processors.
struct Decoding {
  platform::FileWriter* reader = nullptr;
  int threads = 0;
  bool beside_workers = false;

  // The threads that the decoder of `compression` takes.
  int threads_for(Compression compression) const;
};

class ArchiveSource {
 public:
  // Reads the first block of the open archive `archive` (512 bytes, fewer
  // when the file is shorter) and chooses:
  //  - a block that is a valid tar header (its checksum right) is plain
  //    tar, whatever its first bytes;
  //  - otherwise, when it begins with a compression's magic bytes, the
  //    whole file is read through that compression's decompressor, and
  //    the first block it gives is held to the rule below;
  //  - otherwise a block that looks like tar (first_block.h) is read as it
  //    is, and anything else is no tar archive: not_tar().
  // The first block is served first, so nothing is lost by looking at it.
  // A failure of that first read is kept and reported by the first call
  // that reads or tests the end; so is a failure after part of a read's
  // bytes came (that read gives those bytes). A compressed archive is decoded as
  // `decoding` says; decoded on a thread, the archive is read by that
  // thread alone until the source is destroyed.
  ArchiveSource(platform::FileSystem& file_system, platform::Handle archive,
                Decoding decoding = {});

  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  Compression compression() const { return compression_; }

  // The first block shows no tar archive, and no compressed stream that
  // kippa reads; nothing of the archive is to be read then. The compression
  // that its first bytes show, when it is one that kippa does not read, or
  // nullptr.
  bool not_tar() const { return not_tar_; }
  const char* unread_compression_name() const { return unread_compression_; }
  // The kind of archive other than tar that the first block shows.
  OtherArchive other_archive_kind() const { return other_archive_; }

  // The read of a plain archive's first block failed: the first read
  // reports it.
  bool first_block_failed() const { return compression_ == Compression::kNone && failed_; }

  // Reads `count` bytes; fewer when the archive ends first, 0 at its end,
  // -1 on failure (error_text() tells why). A plain archive reads as
  // FileSystem::read does, with no system call more: a read that fails
  // after some bytes came gives those, and the next read -1. Of a
  // compressed one a
  // short count is always the end, and a read that fails is -1 even when
  // part of the bytes came, so that a broken stream never passes for an
  // archive that is too short.
  long read(void* buffer, std::size_t count);

  // Reads `count` bytes and drops them, with the convention of read().
  long discard(std::uint64_t count);

  // The same, but what is passed over need not be read: a plain archive
  // in a regular file is sought over. The result and the place where the
  // archive is found to end are those of discard().
  long skip(std::uint64_t count);

  // Whether any bytes are left. A plain archive answers as
  // FileSystem::at_eof does (a character device never ends). A compressed
  // one decodes its next block ahead to know, and a stream that is damaged
  // or cut short there is kFailed, never the end.
  enum class End { kMore, kEnd, kFailed };
  End at_end();

  // As FileSystem::transfer from the archive to `to`; only a plain archive
  // with nothing of its first block left to serve can be moved inside the
  // kernel, anything else gives kCannotTransfer with nothing read.
  long transfer(platform::Handle to, std::uint64_t count, std::uint64_t needed);

  // Of a plain archive in a regular file, with nothing of its first block
  // left to serve: where in the file the next byte that read() gives lies,
  // and the file's size, so that its bytes can also be read by offset.
  // False for anything else.
  bool read_offset(std::uint64_t& offset, std::uint64_t& size);

  // How many bytes read() can give at once without waiting on the system
  // (or on the thread that decodes).
  std::size_t buffered();

  // The most memory that the threads decoding a compressed archive take,
  // so that work started beside them leaves it to them; 0 where the main
  // thread decodes or the archive is plain.
  std::uint64_t decoding_memory() const;

  // Reads and drops what is left of a compressed archive after the end of
  // the tar data, so that the check at the end of the stream is made: a
  // damaged or cut stream shows here even when the tar data ended whole.
  // False on failure. A plain archive is not read further.
  bool finish();

  // Why the last read, discard or end test failed: the platform's text for
  // the file, or the decompressor's ("gzip data is damaged").
  std::string error_text();

  // Whether that failure was the system's, failing a read of the archive
  // file itself (not a damaged stream, nor the decompressor's memory).
  bool file_failed() const { return compression_ == Compression::kNone || file_failed_; }

  // Whether that failure was for want of memory: the decompressor's memory
  // could not be had, or the stream asks for more than its limit.
  bool failed_for_memory();

 private:
  // discard(), or skip() where `seek` is set.
  long pass(std::uint64_t count, bool seek);

  platform::FileSystem& file_system_;
  platform::Handle archive_;
  Compression compression_ = Compression::kNone;
  bool not_tar_ = false;
  const char* unread_compression_ = nullptr;
  OtherArchive other_archive_ = OtherArchive::kNone;
  // Set by the compressed stream's source of bytes (on the thread that
  // decodes, when there is one) when a read of the file fails.
  std::atomic<bool> file_failed_ = false;
  // Compressed: the decompressor over the file. Plain: null.
  std::unique_ptr<ByteSource> decompressor_;
  // The decompressor when it decodes on a thread of its own, else null.
  DecodeAhead* ahead_ = nullptr;
  std::uint64_t decoding_memory_ = 0;
  // Bytes read but not yet served: of a plain archive its first block, of
  // a compressed one the block decoded ahead by at_end().
  std::vector<unsigned char> held_;
  std::size_t held_start_ = 0;
  // Gives `served` bytes of a read of a plain archive whose file failed
  // after them, keeping the failure for the next read; -1 when there are
  // none.
  long keep_failure(std::size_t served);

  // A read of a plain archive failed, with this text: the first one, or
  // one that gave part of its bytes. Every later read fails too.
  bool failed_ = false;
  std::string failure_;
};

}  // namespace kippa
