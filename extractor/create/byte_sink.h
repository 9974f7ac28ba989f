// Where the archive's bytes go as it is written: a file or standard output,
// or a compressor standing over one of those.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "extractor/decode/decompress.h"

namespace kippa {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Takes all `count` bytes. False on failure, and on every call after one.
  virtual bool write(const void* buffer, std::size_t count) = 0;

  // Writes out what is held (a compressor ends its stream). False on
  // failure.
  virtual bool finish() = 0;

  // Why the last call failed, in words for the DOS Error line.
  virtual std::string error_text() = 0;

  // Whether the failure is in the compressor itself rather than in the
  // sink below it.
  virtual bool failed_in_compressor() const { return false; }
};

// The compression that an archive named `path` gets, by its end: ".gz" and
// ".tgz" gzip, ".bz2" bzip2, ".xz" xz, ".zst" zstd; none otherwise.
Compression compression_for_name(std::string_view path);

// A sink that compresses what it takes into `below`, which it finishes in
// its own finish(). Null for kNone and for the compressions that are only
// read.
std::unique_ptr<ByteSink> make_compressor(Compression compression, ByteSink& below);

}  // namespace kippa
