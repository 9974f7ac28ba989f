#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <limits>

#include "extractor/decode/codec.h"
#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/decompress.h"
#include "platform/library.h"

namespace kippa {
namespace {

// ISA-L's functions, from the library loaded when the first gzip stream
// is met; all null where it cannot be loaded.
struct Isal {
  decltype(&crc32_gzip_refl) crc32 = nullptr;
  decltype(&isal_inflate_init) inflate_init = nullptr;
  decltype(&isal_inflate) inflate = nullptr;
};

const Isal& isal() {
  static const Isal functions = [] {
    const auto find = [](const char* symbol) {
      return platform::library_function(ISAL_SONAME, symbol);
    };
    Isal found;
    found.crc32 = reinterpret_cast<decltype(found.crc32)>(find("crc32_gzip_refl"));
    found.inflate_init = reinterpret_cast<decltype(found.inflate_init)>(find("isal_inflate_init"));
    found.inflate = reinterpret_cast<decltype(found.inflate)>(find("isal_inflate"));
    if (!found.crc32 || !found.inflate_init || !found.inflate) return Isal();
    return found;
  }();
  return functions;
}

// A gzip member's header, read byte by byte as it comes, in any pieces:
// the ten fixed bytes, then the optional fields that the flags name
// (FEXTRA, FNAME, FCOMMENT, FHCRC), in the format's order. It refuses what
// gzip refuses: another magic or method, a reserved flag, a wrong header
// CRC.
class GzipHeader {
 public:
  enum class Result { kMore, kWhole, kRefused };

  // Takes header bytes from the `in_left` bytes at `in`, moving both on by
  // what it took; no byte after the header is taken.
  Result read(const unsigned char*& in, std::size_t& in_left) {
    while (part_ != Part::kWhole && in_left > 0) {
      const unsigned char byte = *in++;
      --in_left;
      if (part_ != Part::kCrc) crc_ = isal().crc32(crc_, &byte, 1);
      if (!take(byte)) return Result::kRefused;
    }
    return part_ == Part::kWhole ? Result::kWhole : Result::kMore;
  }

 private:
  enum class Part { kFixed, kExtraLength, kExtra, kName, kComment, kCrc, kWhole };

  static constexpr std::size_t kFixedSize = 10;
  static constexpr std::size_t kMethod = 2;
  static constexpr std::size_t kFlags = 3;
  static constexpr unsigned kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  static constexpr unsigned kReserved = 0xE0;
  static constexpr unsigned char kDeflate = 8;

  // False when the byte makes the header one that gzip refuses.
  bool take(unsigned char byte) {
    switch (part_) {
      case Part::kFixed:
        if ((count_ == 0 && byte != 0x1f) || (count_ == 1 && byte != 0x8b) ||
            (count_ == kMethod && byte != kDeflate)) {
          return false;
        }
        if (count_ == kFlags) {
          if ((byte & kReserved) != 0) return false;
          flags_ = byte;
        }
        if (++count_ == kFixedSize) next_part(Part::kExtraLength);
        return true;
      case Part::kExtraLength:
        extra_left_ |= std::uint32_t{byte} << (8 * count_);
        if (++count_ == 2) next_part(extra_left_ > 0 ? Part::kExtra : Part::kName);
        return true;
      case Part::kExtra:
        if (--extra_left_ == 0) next_part(Part::kName);
        return true;
      case Part::kName:
      case Part::kComment:
        if (byte == 0) next_part(part_ == Part::kName ? Part::kComment : Part::kCrc);
        return true;
      case Part::kCrc:
        stored_crc_ |= std::uint32_t{byte} << (8 * count_);
        if (++count_ < 2) return true;
        part_ = Part::kWhole;
        return stored_crc_ == (crc_ & 0xFFFF);
      case Part::kWhole: break;
    }
    return true;
  }

  // Goes on to `part`, or the first part after it that the flags ask for.
  void next_part(Part part) {
    count_ = 0;
    if (part == Part::kExtraLength && (flags_ & kExtra) == 0) part = Part::kName;
    if (part == Part::kExtra && (flags_ & kExtra) == 0) part = Part::kName;
    if (part == Part::kName && (flags_ & kName) == 0) part = Part::kComment;
    if (part == Part::kComment && (flags_ & kComment) == 0) part = Part::kCrc;
    if (part == Part::kCrc && (flags_ & kHeaderCrc) == 0) part = Part::kWhole;
    part_ = part;
  }

  Part part_ = Part::kFixed;
  std::size_t count_ = 0;
  unsigned flags_ = 0;
  std::uint32_t extra_left_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t stored_crc_ = 0;
};

class GzipCodec final : public Codec {
 public:
  GzipCodec() { restart(); }

  Step decode(const unsigned char*& in, std::size_t& in_left, unsigned char*& out,
              std::size_t& out_left) override {
    if (!isal().inflate) return Step::kNoDecoder;
    if (!header_whole_) {
      const GzipHeader::Result header = header_.read(in, in_left);
      if (header == GzipHeader::Result::kRefused) return Step::kDamaged;
      if (header == GzipHeader::Result::kMore) return Step::kGoing;
      header_whole_ = true;
    }
    // The library takes 32-bit counts; what it leaves of a larger count
    // comes back in the next call.
    const std::size_t in_taken = in_left < kUint32Max ? in_left : kUint32Max;
    const std::size_t out_taken = out_left < kUint32Max ? out_left : kUint32Max;
    state_->next_in = const_cast<unsigned char*>(in);
    state_->avail_in = static_cast<std::uint32_t>(in_taken);
    state_->next_out = out;
    state_->avail_out = static_cast<std::uint32_t>(out_taken);
    const int result = isal().inflate(state_.get());
    in_left -= in_taken - state_->avail_in;
    out_left -= out_taken - state_->avail_out;
    in = state_->next_in;
    out = state_->next_out;
    if (result != ISAL_DECOMP_OK) return Step::kDamaged;
    return state_->block_state == ISAL_BLOCK_FINISH ? Step::kStreamEnd : Step::kGoing;
  }

  bool restart() override {
    header_ = GzipHeader();
    header_whole_ = false;
    if (isal().inflate_init) isal().inflate_init(state_.get());
    // The header is read here: the library's own reading of it gets the
    // header CRC wrong when the header comes in pieces. The library checks
    // the trailer's CRC and length.
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    return true;
  }

  bool may_begin_stream(unsigned char first) const override { return first == 0x1f; }

  const char* missing_library() const override { return ISAL_SONAME; }

  // Other bytes after a member are what gzip calls trailing garbage: it
  // warns of them and fails, and GNU tar with it. Taken as the end of the
  // data, they would end an archive silently where a member ends.
  AfterStream after_stream() const override { return AfterStream::kNothing; }

  const char* name() const override { return "gzip"; }

 private:
  static constexpr std::size_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
  std::unique_ptr<inflate_state> state_ = std::make_unique<inflate_state>();
  GzipHeader header_;
  bool header_whole_ = false;
};

}  // namespace

KIPPA_DECODER(gzip) {
  return make_codec_decoder(std::make_unique<GzipCodec>(), std::move(compressed));
}

}  // namespace kippa
