#include "extractor/decode/codec_decoder.h"

#include <cstring>
#include <string>
#include <vector>

namespace kippa {
namespace {

// Compressed bytes are read in pieces of this size: reads this large go
// past the platform's read-ahead straight into the input buffer.
constexpr std::size_t kInputSize = 128 * 1024;

// Decoded bytes are held this many at a time. Smaller pieces cost the
// decoders more calls; larger ones no longer stay in the processor's cache
// until they are read.
constexpr std::size_t kOutputSize = 256 * 1024;

// The byte source over a codec: reads compressed bytes into the input
// buffer, decodes them a buffer at a time into the output buffer, and gives
// them out from there.
class Decompressor final : public ByteSource {
 public:
  Decompressor(std::unique_ptr<Codec> codec, std::unique_ptr<ByteSource> compressed)
      : codec_(std::move(codec)),
        compressed_(std::move(compressed)),
        input_(kInputSize),
        output_(kOutputSize) {}

  long read(void* buffer, std::size_t count) override {
    return serve_bytes(
        static_cast<unsigned char*>(buffer), count,
        [this](unsigned char* into, std::uint64_t most) { return serve(into, most); });
  }

  long discard(std::uint64_t count) override {
    return serve_bytes(nullptr, count, [this](unsigned char* into, std::uint64_t most) {
      return serve(into, most);
    });
  }

  // Decodes straight into `buffer` when nothing is held, saving a copy.
  long read_some(void* buffer, std::size_t count) override {
    if (count == 0) return 0;
    if (out_start_ == out_end_) {
      const std::size_t made = decode_into(static_cast<unsigned char*>(buffer), count);
      if (made > 0) return static_cast<long>(made);
      return state_ == State::kFailed ? -1 : 0;
    }
    const std::size_t held = out_end_ - out_start_;
    const std::size_t step = held < count ? held : count;
    std::memcpy(buffer, output_.data() + out_start_, step);
    out_start_ += step;
    return static_cast<long>(step);
  }

  std::string error_text() override { return failure_; }

  bool failed_for_memory() override { return memory_failure_; }

 private:
  enum class State { kDecoding, kEnded, kFailed };

  // The next at most `most` bytes from the output buffer, into `into` or
  // dropped, decoded into it first once it is used up.
  long serve(unsigned char* into, std::uint64_t most) {
    if (out_start_ == out_end_ && !refill_output()) return state_ == State::kFailed ? -1 : 0;
    const std::size_t held = out_end_ - out_start_;
    const std::size_t step = held < most ? held : static_cast<std::size_t>(most);
    if (into != nullptr) std::memcpy(into, output_.data() + out_start_, step);
    out_start_ += step;
    return static_cast<long>(step);
  }

  // Decodes the next piece into the output buffer. False when nothing more
  // comes: at the end of the stream or after a failure (state_ tells).
  bool refill_output() {
    out_start_ = 0;
    out_end_ = decode_into(output_.data(), output_.size());
    return out_end_ > 0;
  }

  // Decodes into the `size` bytes at `into` as far as they or the stream
  // last; how many bytes were made.
  std::size_t decode_into(unsigned char* into, std::size_t size) {
    unsigned char* out = into;
    std::size_t out_left = size;
    while (state_ == State::kDecoding && out_left > 0) {
      if (in_left_ == 0 && !input_ended_ && !fill_input()) break;
      const std::size_t in_before = in_left_, out_before = out_left;
      const Codec::Step step = codec_->decode(in_next_, in_left_, out, out_left);
      const bool moved = in_left_ != in_before || out_left != out_before;
      if (step == Codec::Step::kStreamEnd) {
        start_next_stream();
      } else if (step == Codec::Step::kDamaged) {
        fail(name() + " data is damaged");
      } else if (step == Codec::Step::kNoMemory) {
        fail_for_memory();
      } else if (step == Codec::Step::kOverLimit) {
        fail_over_limit();
      } else if (step == Codec::Step::kNoDecoder) {
        fail(name() + " data cannot be decoded: " + codec_->missing_library() +
             " cannot be loaded");
      } else if (!moved && in_left_ == 0 && input_ended_) {
        fail(name() + " data is cut short");
      } else if (!moved && in_left_ > 0) {
        // A decoder that has input and room for output and uses neither
        // would never move again.
        fail(name() + " data is damaged");
      }
    }
    return size - out_left;
  }

  // After a stream's end comes what its format allows there (the codec's
  // after_stream()), then another stream or the end of the compressed
  // bytes. Anything else is damage, never the end of the data, except
  // where the compression's own tool ignores it.
  void start_next_stream() {
    const Codec::AfterStream rule = codec_->after_stream();
    std::uint64_t zeros = 0;
    for (;;) {
      if (in_left_ == 0 && !input_ended_ && !fill_input()) return;
      if (in_left_ == 0 || rule == Codec::AfterStream::kAnything || *in_next_ != 0) break;
      ++zeros;
      ++in_next_;
      --in_left_;
    }
    const bool padding_whole = rule != Codec::AfterStream::kStreamPadding || zeros % 4 == 0;
    if (in_left_ == 0) {
      if (padding_whole) {
        state_ = State::kEnded;
      } else {
        fail(name() + " data is damaged");
      }
      return;
    }
    const bool begins = codec_->may_begin_stream(*in_next_);
    if (!begins && rule == Codec::AfterStream::kAnything) {
      state_ = State::kEnded;
    } else if (!begins || !padding_whole || (zeros > 0 && rule == Codec::AfterStream::kNothing)) {
      fail(name() + " data is damaged");
    } else if (!codec_->restart()) {
      fail_for_memory();
    }
  }

  // Reads the next compressed bytes, once those before are all used. False
  // when reading failed.
  bool fill_input() {
    long got = compressed_->read(input_.data(), input_.size());
    if (got < 0) {
      fail(compressed_->error_text());
      return false;
    }
    in_next_ = input_.data();
    in_left_ = static_cast<std::size_t>(got);
    input_ended_ = got == 0;
    return true;
  }

  void fail(std::string text) {
    state_ = State::kFailed;
    failure_ = std::move(text);
  }

  void fail_for_memory() {
    fail("not enough memory for " + name() + " data");
    memory_failure_ = true;
  }

  // In whole MiB, the need rounded up, so that it never reads as the limit.
  void fail_over_limit() {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const Codec::Need need = codec_->over_limit();
    const std::uint64_t asked = need.asked / kMiB + (need.asked % kMiB != 0 ? 1 : 0);
    fail(name() + " data needs " + std::to_string(asked) + " MiB of memory, over the limit of " +
         std::to_string(need.limit / kMiB) + " MiB");
    memory_failure_ = true;
  }

  std::string name() const { return codec_->name(); }

  std::unique_ptr<Codec> codec_;
  std::unique_ptr<ByteSource> compressed_;
  std::vector<unsigned char> input_;
  const unsigned char* in_next_ = nullptr;
  std::size_t in_left_ = 0;
  bool input_ended_ = false;
  std::vector<unsigned char> output_;
  std::size_t out_start_ = 0;
  std::size_t out_end_ = 0;
  State state_ = State::kDecoding;
  std::string failure_;
  bool memory_failure_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_codec_decoder(std::unique_ptr<Codec> codec,
                                               std::unique_ptr<ByteSource> compressed) {
  return std::make_unique<Decompressor>(std::move(codec), std::move(compressed));
}

}  // namespace kippa
