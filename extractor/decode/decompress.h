// Decompressors: each a byte source that reads a compressed stream from
// another byte source and gives the bytes it holds. They know nothing of
// what the bytes are. Each compression is one row of the table in
// formats.h (its magic, its decoder, the memory its threads take) over its
// codec, a file of its own (codec.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extractor/decode/byte_source.h"
#include "extractor/decode/formats.h"

namespace kippa {

// kNone, then one value for each row of formats.h.
#define KIPPA_COMPRESSION_VALUE(Value, ...) k##Value,
enum class Compression { kNone, KIPPA_FORMATS(KIPPA_COMPRESSION_VALUE) };
#undef KIPPA_COMPRESSION_VALUE

// Begins the definition of a compression's decoder in its codec file, and
// declares it in the table's: `name` is the row's (formats.h).
#define KIPPA_DECODER(name)                                                                 \
  std::unique_ptr<ByteSource> make_##name##_decoder(std::unique_ptr<ByteSource> compressed, \
                                                    [[maybe_unused]] int threads)

// The compression whose magic bytes begin `first` (of which `count` bytes
// are there), kNone when no magic is there whole. Only the magic is looked
// at: whether the stream behind it is sound shows when it is read. A
// skippable frame at the start (zstd and lz4 share them) is passed over to
// the magic after it when that lies in `first`; otherwise it is zstd, whose
// decompressor passes the frames over and reads lz4 if lz4 follows. The
// legacy lzma format has no magic: it is taken only for a header that the
// lzma tools write (see is_lzma_header), so call this only for a first
// block that is no tar header.
Compression detect_compression(const unsigned char* first, std::size_t count);

// A byte source giving the bytes that `compressed` holds in the given
// compression (not kNone). Streams that follow one another are read as one:
// concatenated gzip members (with any of the header fields the format
// defines), bzip2 and xz streams (with stream padding between and after
// them), zstd and lz4 frames and their skippable frames; a legacy lzma
// stream stands alone. After a bzip2 stream, bytes that cannot begin
// another end the data and are not read, as bzip2 ignores them; after the
// others, anything that the format does not allow there is
// damage, except NUL bytes up to the end (the padding of a tape). An lz4
// frame needs at most a few MiB (4 MiB blocks, a 64 KiB window) whatever
// it declares. Of xz, lzma and zstd, and of lz4 but for a stored block
// whose checksum fails, what comes out before a failure is the same
// whatever the sizes of the reads; ISA-L's inflate and libbz2 may lose part
// of what they decoded in the call that fails, so theirs depends on where
// the decoder's pieces fall (the same for the same reads).
//
// Its failures, as error_text() gives them: "<name> data is damaged" for
// data that does not decode or whose check does not match, "<name> data is
// cut short" when `compressed` ends inside the stream, "not enough memory
// for <name> data" when memory cannot be had, "<name> data needs N MiB of
// memory, over the limit of L MiB" for a stream that asks for more than the
// limits of codec.h allow, and the text of `compressed` itself when reading it
// fails. failed_for_memory() tells the two memory failures from the
// others. Neither end nor failure is ever taken for the other.
//
// Its bytes come out alike whatever `threads` is: the most threads that
// the decoder may use in all, where the compression lets its pieces be
// decoded apart (xz's blocks, bzip2's); 1 or fewer decodes on the caller's
// thread alone.
std::unique_ptr<ByteSource> make_decompressor(Compression compression,
                                              std::unique_ptr<ByteSource> compressed,
                                              int threads = 1);

// The most memory that make_decompressor(compression, ..., threads) takes
// beyond what it takes on one thread: its threads' stacks and what they
// hold at once (xz's blocks up to xz_threading_limit(), bzip2's pieces).
// 0 for one thread, and for a compression that decodes on one thread.
std::uint64_t threaded_decoding_memory(Compression compression, int threads);

// How many of `threads` decode the compression where as many workers make
// files beside them (`beside_workers`): all of them, but for xz.
int decoding_threads(Compression compression, int threads, bool beside_workers);

}  // namespace kippa
