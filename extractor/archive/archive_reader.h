// The reading of the archive: the open archive and the source of its
// bytes, the one block buffer, the member record being read and the
// extension headers that hold for it. One per run; the member loop, the
// header reading and the data copy all read through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "extractor/archive/archive_source.h"
#include "extractor/archive/extended_header.h"
#include "extractor/fail.h"
#include "extractor/member.h"
#include "platform/disk.h"
#include "platform/output_stream.h"

namespace kippa {

// Chunk of the data copy and size of the one block buffer: 63 blocks, the
// largest whole number of blocks below 32768 bytes.
constexpr int kBufferSize = 32256;

struct ArchiveReader;
void close_archive(ArchiveReader& reader);

struct ArchiveReader {
  ArchiveReader(platform::FileSystem& file_system, platform::OutputStream& err,
                const FailureExits& failures)
      : file_system(file_system), err(err), failures(failures) {}

  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader() { close_archive(*this); }

  platform::FileSystem& file_system;
  platform::OutputStream& err;  // the warnings on what cannot be read
  const FailureExits& failures;

  platform::Handle archive_handle = platform::kNoHandle;
  std::string archive_path;  // as the user gave it, for the failure texts
  // The main thread's reads of the archive go through it: the file's
  // bytes, or those of the compressed stream in it. (Workers read small
  // members' data from a plain archive by offset, parallel/.)
  std::unique_ptr<ArchiveSource> source;
  std::unique_ptr<unsigned char[]> block_buffer;
  MemberRecord member;
  // Whether data that is written nowhere may be sought over rather than
  // read: a listing lets it, extraction reads every block.
  bool seek_over_data = false;
  // The extension headers read for the member to come, and the global
  // records that hold for the rest of the run.
  Extensions extensions;
  // The pax records of the member's own extended header, as they were
  // read (those of the global headers stay in `extensions`): kept for a
  // reader that wants the values that the member record leaves out.
  std::vector<PaxRecord> member_records;
  // The member's own header block as it was read, before any sparse map
  // blocks after it took the buffer.
  std::array<unsigned char, kBlockSize> member_block{};
};

// The archive path that names standard input.
constexpr char kStandardInput[] = "-";

// Opens the archive at the host path `path`, taken as it stands ("-" is
// standard input), and makes its source, which decodes a compressed
// archive as `decoding` says; a failure ends the run with status 3. An
// archive whose first block shows no tar archive (first_block.h) ends the
// run with status 6, nothing of it read: "kippa: NAME does not look like a
// tar archive", and the compression its first bytes show when it is one
// that kippa does not read. A first block that cannot be read is reported
// there and then, through fail_archive().
void open_archive(ArchiveReader& reader, const std::string& path, Decoding decoding = {});

// Stops the thread that decodes the archive, which reads the archive's
// file until it stops, and then closes the file. Once only; the reader's
// end does it where the run did not.
void close_archive(ArchiveReader& reader);

// What the reading tells the work beside it, as values:
// the memory that the threads decoding the archive take (0 where none
// does); how many bytes the next reads give without waiting on the system
// or the thread that decodes; and, of a plain archive in a regular file,
// its handle, where in it the next byte read lies and its size, so that
// its bytes can also be read by offset (false for any other archive).
std::uint64_t decoding_memory(const ArchiveReader& reader);
std::size_t bytes_ready(ArchiveReader& reader);
bool read_by_offset(ArchiveReader& reader, platform::Handle& handle, std::uint64_t& offset,
                    std::uint64_t& size);

// Makes the block buffer; "Not enough memory" and status 4 when it cannot.
void make_block_buffer(ArchiveReader& reader);

// Writes "DOS Error: <why the last read of the archive failed>\n" and
// ends the process with status 5, or 4 when the decompressor ran out of
// memory or the stream asks for more than its limit. A read of the
// archive file that the system failed, plain or compressed, is named
// first: "kippa: cannot read the archive NAME\n". (The decompressor's
// texts name the stream's fault.)
[[noreturn]] void fail_archive(const ArchiveReader& reader);

// True when the archive has no bytes left; a test that fails ends the run
// through fail_archive().
bool archive_at_end(ArchiveReader& reader);

// "\n<name> is too short\n" with status 6: the archive ended inside the
// member named `name`.
[[noreturn]] void fail_too_short(const FailureExits& failures, const std::string& name);

// The archive gave fewer bytes than a read asked for: it ended inside the
// current member (fail_too_short), or a read failed part-way, which is
// then reported as the failure (fail_archive).
[[noreturn]] void fail_short_read(const ArchiveReader& reader);

}  // namespace kippa
