// The compressors of the archive that kippa writes, over the libraries that
// read compressed archives: ISA-L's deflate for gzip, libbz2, liblzma and
// libzstd, each at its command-line tool's usual level (ISA-L's fast one).
// Their functions come from the shared libraries, loaded when an archive is
// first compressed (platform/library.h); a library that cannot be loaded
// fails the first write, naming it.
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "extractor/create/byte_sink.h"
#include "platform/library.h"

namespace kippa {
namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;

bool ends_with(std::string_view text, std::string_view end) {
  // The size test comes first, as the subtraction would wrap around for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What every compressor shares: the sink below, the output buffer, and
// the failure that stays once it came.
class Compressor : public ByteSink {
 public:
  // The sink below is borrowed, not owned: it has to outlive the compressor, which writes into it
  // and finishes it.
  explicit Compressor(ByteSink& below) : below_(below), output_(kOutputChunk) {}

  std::string error_text() override { return in_compressor_ ? own_error_ : below_.error_text(); }
  bool failed_in_compressor() const override { return in_compressor_; }

 protected:
  // For failures of the library itself. It returns false so that a caller can record the failure
  // and return in one statement.
  bool fail_own(std::string text) {
    failed_ = true;
    in_compressor_ = true;
    own_error_ = std::move(text);
    return false;
  }
  // Hands the first `count` bytes of the output buffer down. A failure here leaves in_compressor_
  // false, so error_text() asks the sink below for the reason. A count of zero is normal, as a
  // library may take input for a while before it gives any output.
  bool pass_on(std::size_t count) {
    if (count > 0 && !below_.write(output_.data(), count)) {
      failed_ = true;
      return false;
    }
    return true;
  }

  ByteSink& below_;
  std::vector<unsigned char> output_;
  bool failed_ = false;
  bool in_compressor_ = false;
  std::string own_error_;
};

// Finds each of `symbols` in `library` into `slots`; all or none.
template <std::size_t N>
bool load(const char* library, const char* const (&symbols)[N], void* (&slots)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    slots[i] = platform::library_function(library, symbols[i]);
    // The slots after this one stay unset, so a caller must not read any of them after false.
    if (slots[i] == nullptr) return false;
  }
  return true;
}

template <typename T>
T as(void* function) {
  return reinterpret_cast<T>(function);
}

struct Isal {
  decltype(&isal_deflate_init) deflate_init = nullptr;
  decltype(&isal_deflate) deflate = nullptr;
};

const Isal& isal() {
  // Looked up once, at the first use, and kept for the rest of the process, a failed load
  // included. The table is either full or all null, so the constructor needs to test only one
  // pointer to know about them all. The other libraries' tables below work the same way.
  static const Isal functions = [] {
    static constexpr const char* kSymbols[] = {"isal_deflate_init", "isal_deflate"};
    void* found[2];
    if (!load(ISAL_SONAME, kSymbols, found)) return Isal();
    return Isal{as<decltype(Isal::deflate_init)>(found[0]), as<decltype(Isal::deflate)>(found[1])};
  }();
  return functions;
}

struct Bzip2 {
  decltype(&BZ2_bzCompressInit) init = nullptr;
  decltype(&BZ2_bzCompress) compress = nullptr;
  decltype(&BZ2_bzCompressEnd) end = nullptr;
};

const Bzip2& bzip2() {
  static const Bzip2 functions = [] {
    static constexpr const char* kSymbols[] = {"BZ2_bzCompressInit", "BZ2_bzCompress",
                                               "BZ2_bzCompressEnd"};
    void* found[3];
    if (!load(BZIP2_SONAME, kSymbols, found)) return Bzip2();
    return Bzip2{as<decltype(Bzip2::init)>(found[0]), as<decltype(Bzip2::compress)>(found[1]),
                 as<decltype(Bzip2::end)>(found[2])};
  }();
  return functions;
}

struct Lzma {
  decltype(&lzma_easy_encoder) encoder = nullptr;
  decltype(&lzma_code) code = nullptr;
  decltype(&lzma_end) end = nullptr;
};

const Lzma& lzma() {
  static const Lzma functions = [] {
    static constexpr const char* kSymbols[] = {"lzma_easy_encoder", "lzma_code", "lzma_end"};
    void* found[3];
    if (!load(LZMA_SONAME, kSymbols, found)) return Lzma();
    return Lzma{as<decltype(Lzma::encoder)>(found[0]), as<decltype(Lzma::code)>(found[1]),
                as<decltype(Lzma::end)>(found[2])};
  }();
  return functions;
}

struct Zstd {
  decltype(&ZSTD_createCCtx) create = nullptr;
  decltype(&ZSTD_freeCCtx) free = nullptr;
  decltype(&ZSTD_compressStream2) compress = nullptr;
  decltype(&ZSTD_isError) is_error = nullptr;
  decltype(&ZSTD_getErrorName) error_name = nullptr;
};

const Zstd& zstd() {
  static const Zstd functions = [] {
    static constexpr const char* kSymbols[] = {"ZSTD_createCCtx", "ZSTD_freeCCtx",
                                               "ZSTD_compressStream2", "ZSTD_isError",
                                               "ZSTD_getErrorName"};
    void* found[5];
    if (!load(ZSTD_SONAME, kSymbols, found)) return Zstd();
    return Zstd{as<decltype(Zstd::create)>(found[0]), as<decltype(Zstd::free)>(found[1]),
                as<decltype(Zstd::compress)>(found[2]), as<decltype(Zstd::is_error)>(found[3]),
                as<decltype(Zstd::error_name)>(found[4])};
  }();
  return functions;
}

std::string cannot_load(const char* library) {
  return std::string("the compression library ") + library + " cannot be loaded";
}

class GzipCompressor final : public Compressor {
 public:
  explicit GzipCompressor(ByteSink& below)
      : Compressor(below), level_buffer_(ISAL_DEF_LVL1_DEFAULT) {
    // A constructor cannot return a failure, so it is recorded here, and the first write() or
    // finish() returns false with this text ready in error_text().
    if (!isal().deflate_init) {
      fail_own(cannot_load(ISAL_SONAME));
      return;
    }
    isal().deflate_init(&stream_);
    // These settings have to follow deflate_init, which puts the stream's fields back to their
    // defaults.
    stream_.gzip_flag = IGZIP_GZIP;
    stream_.level = 1;
    stream_.level_buf = level_buffer_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
  }

  bool write(const void* buffer, std::size_t count) override {
    if (failed_) return false;
    return run(static_cast<const unsigned char*>(buffer), count, false);
  }
  // The stream's end has to be passed on before the sink below is finished, or its last bytes
  // would come too late. The && chain also stops at the first failure. The other compressors
  // finish in the same way.
  bool finish() override { return !failed_ && run(nullptr, 0, true) && below_.finish(); }

 private:
  // Feeds one piece of input and passes on what comes out, a buffer at a time. Without `end` it
  // stops when the input is used up, though the library may still hold some of it back for later
  // calls. With `end` it goes on until the gzip trailer is out.
  bool run(const unsigned char* in, std::size_t count, bool end) {
    stream_.next_in = const_cast<unsigned char*>(in);
    stream_.avail_in = static_cast<std::uint32_t>(count);
    stream_.end_of_stream = end ? 1 : 0;
    do {
      stream_.next_out = output_.data();
      stream_.avail_out = static_cast<std::uint32_t>(output_.size());
      if (isal().deflate(&stream_) != COMP_OK) return fail_own("gzip compression failed");
      if (!pass_on(output_.size() - stream_.avail_out)) return false;
    } while (stream_.avail_in > 0 || (end && stream_.internal_state.state != ZSTATE_END));
    return true;
  }

  isal_zstream stream_{};
  // The stream keeps a bare pointer into this buffer, so it must not be resized or freed while the
  // stream is in use.
  std::vector<unsigned char> level_buffer_;
};

class Bzip2Compressor final : public Compressor {
 public:
  explicit Bzip2Compressor(ByteSink& below) : Compressor(below) {
    if (!bzip2().init) {
      fail_own(cannot_load(BZIP2_SONAME));
    } else if (bzip2().init(&stream_, 9, 0, 0) != BZ_OK) {
      fail_own("Not enough memory");
    } else {
      // Set only after a successful init, so that the destructor does not end a stream that was
      // never set up.
      ready_ = true;
    }
  }
  ~Bzip2Compressor() override {
    if (ready_) bzip2().end(&stream_);
  }

  bool write(const void* buffer, std::size_t count) override {
    if (failed_) return false;
    const auto* in = static_cast<const char*>(buffer);
    // A write of no bytes never reaches the library, which answers BZ_RUN without any progress
    // with a parameter error.
    while (count > 0) {
      // bzip2 counts its input in 32 bits.
      const std::size_t piece = count < (1u << 30) ? count : (1u << 30);
      if (!run(in, piece, BZ_RUN)) return false;
      in += piece;
      // A write of 2.5 GiB, for example, goes in as pieces of 1 GiB, 1 GiB and 0.5 GiB.
      count -= piece;
    }
    return true;
  }
  bool finish() override { return !failed_ && run(nullptr, 0, BZ_FINISH) && below_.finish(); }

 private:
  // Calls the library with a fresh output buffer each time, until the action is complete. next_in
  // and avail_in are set once, before the loop, since the library moves them forward itself.
  bool run(const char* in, std::size_t count, int action) {
    stream_.next_in = const_cast<char*>(in);
    stream_.avail_in = static_cast<unsigned>(count);
    for (;;) {
      stream_.next_out = reinterpret_cast<char*>(output_.data());
      stream_.avail_out = static_cast<unsigned>(output_.size());
      const int result = bzip2().compress(&stream_, action);
      // The three good results are those of a run step, of a finish with more to come, and of a
      // finished stream.
      if (result != BZ_RUN_OK && result != BZ_FINISH_OK && result != BZ_STREAM_END) {
        return fail_own("bzip2 compression failed");
      }
      // Passed on before the test for the end, because the call that reports BZ_STREAM_END may
      // also have filled part of the buffer.
      if (!pass_on(output_.size() - stream_.avail_out)) return false;
      // BZ_RUN is done when its input is taken; BZ_FINISH has to be repeated until the library
      // says that the stream has ended.
      if (action == BZ_FINISH ? result == BZ_STREAM_END : stream_.avail_in == 0) return true;
    }
  }

  bz_stream stream_{};
  bool ready_ = false;
};

class XzCompressor final : public Compressor {
 public:
  explicit XzCompressor(ByteSink& below) : Compressor(below) {
    if (!lzma().encoder) {
      fail_own(cannot_load(LZMA_SONAME));
    } else if (lzma().encoder(&stream_, 6, LZMA_CHECK_CRC64) != LZMA_OK) {
      // This wording is what ArchiveOutput::write() compares with to choose the memory status.
      fail_own("Not enough memory");
    } else {
      ready_ = true;
    }
  }
  ~XzCompressor() override {
    if (ready_) lzma().end(&stream_);
  }

  bool write(const void* buffer, std::size_t count) override {
    if (failed_) return false;
    return run(static_cast<const unsigned char*>(buffer), count, LZMA_RUN);
  }
  bool finish() override { return !failed_ && run(nullptr, 0, LZMA_FINISH) && below_.finish(); }

 private:
  // The same loop as for bzip2, but the input goes in whole, as liblzma counts it in a size_t.
  bool run(const unsigned char* in, std::size_t count, lzma_action action) {
    stream_.next_in = in;
    stream_.avail_in = count;
    for (;;) {
      stream_.next_out = output_.data();
      stream_.avail_out = output_.size();
      const lzma_ret result = lzma().code(&stream_, action);
      if (result != LZMA_OK && result != LZMA_STREAM_END) {
        // Memory can also run out while compressing, so that case is told apart here and keeps the
        // exact text that ArchiveOutput::write() looks for.
        return fail_own(result == LZMA_MEM_ERROR ? "Not enough memory" : "xz compression failed");
      }
      if (!pass_on(output_.size() - stream_.avail_out)) return false;
      if (action == LZMA_FINISH ? result == LZMA_STREAM_END : stream_.avail_in == 0) return true;
    }
  }

  // liblzma wants a stream set to this value before an encoder is made on it.
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};

class ZstdCompressor final : public Compressor {
 public:
  explicit ZstdCompressor(ByteSink& below) : Compressor(below) {
    if (!zstd().create) {
      // No level is set on the context, so the library's default holds.
      fail_own(cannot_load(ZSTD_SONAME));
    } else if ((context_ = zstd().create()) == nullptr) {
      fail_own("Not enough memory");
    }
  }
  ~ZstdCompressor() override {
    // A context exists only if the library was loaded, so the free function is there as well.
    if (context_ != nullptr) zstd().free(context_);
  }

  bool write(const void* buffer, std::size_t count) override {
    if (failed_) return false;
    return run(buffer, count, ZSTD_e_continue);
  }
  bool finish() override { return !failed_ && run(nullptr, 0, ZSTD_e_end) && below_.finish(); }

 private:
  bool run(const void* in, std::size_t count, ZSTD_EndDirective directive) {
    // Made once per call, outside the loop: its pos keeps how far the input has been read from one
    // round to the next.
    ZSTD_inBuffer input{in, count, 0};
    for (;;) {
      ZSTD_outBuffer output{output_.data(), output_.size(), 0};
      const std::size_t left = zstd().compress(context_, &output, &input, directive);
      // The result is either an error code or, at the end of a frame, the number of bytes still to
      // be flushed, so it has to be tested for an error before it is used as a count.
      if (zstd().is_error(left)) return fail_own(zstd().error_name(left));
      if (!pass_on(output.pos)) return false;
      // Ending the frame takes as many rounds as it needs to leave 0 bytes to flush; otherwise the
      // call is over when the input has been read, and zstd may hold the output until later.
      if (directive == ZSTD_e_end ? left == 0 : input.pos == input.size) return true;
    }
  }

  ZSTD_CCtx* context_ = nullptr;
};

}  // namespace

Compression compression_for_name(std::string_view path) {
  // The endings that tar's automatic choice of compression knows.
  static constexpr struct {
    std::string_view ending;
    Compression compression;
  } kEndings[] = {
      {".gz", Compression::kGzip},   {".tgz", Compression::kGzip},  {".taz", Compression::kGzip},
      {".bz2", Compression::kBzip2}, {".tbz", Compression::kBzip2}, {".tbz2", Compression::kBzip2},
      {".tz2", Compression::kBzip2}, {".xz", Compression::kXz},     {".txz", Compression::kXz},
      {".zst", Compression::kZstd},  {".tzst", Compression::kZstd},
  };
  for (const auto& row : kEndings) {
    // No ending in the table is the end of another, so the order of the rows does not matter. The
    // comparison is exact about case: "a.tgz" gets gzip, "A.TGZ" no compression.
    if (ends_with(path, row.ending)) return row.compression;
  }
  return Compression::kNone;
}

std::unique_ptr<ByteSink> make_compressor(Compression compression, ByteSink& below) {
  switch (compression) {
    case Compression::kGzip: return std::make_unique<GzipCompressor>(below);
    case Compression::kBzip2: return std::make_unique<Bzip2Compressor>(below);
    case Compression::kXz: return std::make_unique<XzCompressor>(below);
    case Compression::kZstd: return std::make_unique<ZstdCompressor>(below);
    // Null tells ArchiveOutput to write straight to the file sink.
    case Compression::kNone:
    case Compression::kLzma:
    case Compression::kLz4: break;
  }
  return nullptr;
}

}  // namespace kippa
