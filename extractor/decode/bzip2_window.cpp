// The compressed bytes that parallel bzip2 decoding holds, the marks found
// in them, and the hand-over of the rest to one decoder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extractor/decode/codec_decoder.h"
#include "extractor/decode/parallel_bzip2.h"

namespace kippa::bzip2 {

// False at the end and on failure alike; input_ended_ and input_failed_ tell which. The window may
// move in memory as it grows, so pointers into it do not outlast a call.
bool ParallelBzip2::read_more() {
  if (input_done()) return false;
  const std::size_t old = window_.size();
  window_.resize(old + kReadSize);
  const long got = compressed_->read(window_.data() + old, kReadSize);
  window_.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) {
    input_failed_ = true;
    input_failure_ = compressed_->error_text();
    return false;
  }
  if (got == 0) {
    input_ended_ = true;
    return false;
  }
  scan();
  return true;
}

void ParallelBzip2::scan() {
  // Wherever in a byte a mark begins, the byte after is wholly inside it, so that byte alone rules
  // out most places. Bit k of a mask stands for a block magic begun at bit k, bit 8 + k for an end
  // magic: a block magic has 0x41 there for k = 0 and 0xA0 for k = 1.
  static const auto table = [] {
    std::vector<std::uint16_t> masks(256, 0);
    for (int k = 0; k < 8; ++k) {
      masks[(kBlockMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1 << k);
      masks[(kEndMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1 << (8 + k));
    }
    return masks;
  }();
  const std::uint64_t end = base_ + window_.size();
  // A mark begun at bit 7 reaches into a seventh byte. Places too near the window's end wait in
  // scanned_ for the next read, so a mark split between two reads is still found.
  for (; scanned_ + 8 <= end; ++scanned_) {
    const std::uint16_t mask = table[*at_byte(scanned_ + 1)];
    if (mask == 0) continue;
    for (int k = 0; k < 8; ++k) {
      if ((mask & (0x101 << k)) == 0) continue;
      const std::uint64_t bit = scanned_ * 8 + static_cast<std::uint64_t>(k);
      const std::uint64_t value = bits_at(window_.data(), bit - base_ * 8, kMagicBits);
      if (value == kBlockMagic || value == kEndMagic) {
        candidates_.push_back({bit, value == kEndMagic});
      }
    }
  }
}

bool ParallelBzip2::next_candidate(std::uint64_t after, Candidate& found) {
  for (;;) {
    // Strictly after `after`, so a block's own magic is not taken for its end. The search relies
    // on scan() adding marks in rising order.
    auto it = std::upper_bound(
        candidates_.begin(), candidates_.end(), after,
        [](std::uint64_t bit, const Candidate& candidate) { return bit < candidate.bit; });
    if (it != candidates_.end()) {
      found = *it;
      return true;
    }
    if (!read_more()) return false;
  }
}

// `bits` is a position in all the compressed data, not an amount to add.
bool ParallelBzip2::hold_bits(std::uint64_t bits) {
  while (held_bits() < bits) {
    if (!read_more()) return false;
  }
  return true;
}

void ParallelBzip2::forget_before(std::uint64_t byte) {
  const std::uint64_t drop = byte - base_;
  // Less than 1 MiB is left in place, as each erase moves all that remains. A `byte` before base_
  // wraps round to a huge number and is turned away by the second test.
  if (drop < kReadSize * 8 || drop > window_.size()) return;
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ = byte;
  while (!candidates_.empty() && candidates_.front().bit < byte * 8) candidates_.pop_front();
}

// At a stream's start the held bytes go over as they stand. In mid-stream a lead goes before them,
// which brings the decoder to the same bit within a byte and to the CRC of the blocks already
// given out.
void ParallelBzip2::hand_over(std::uint64_t at, bool stream_start) {
  drop_pieces();
  workers_.reset();
  std::vector<unsigned char> first;
  std::size_t drop = 0;
  const std::uint64_t byte = at / 8;
  if (stream_start) {
    const unsigned char* held_end = window_.data() + window_.size();
    first.assign(at_byte(byte), held_end);
  } else {
    Lead lead;
    if (!make_lead(static_cast<int>(at % 8), combined_, lead)) {
      fail_for_memory();
      return;
    }
    first.assign(lead.bytes.begin(),
                 lead.bytes.begin() + static_cast<std::ptrdiff_t>(lead.bits / 8));
    first[3] = static_cast<unsigned char>('0' + level_);
    const int shared = static_cast<int>(at % 8);
    std::uint64_t from = byte;
    if (shared > 0) {
      // The byte where lead and block meet: with 3 bits shared, the mask is 0xE0, the top 3 bits
      // come from the lead and the low 5 from the window.
      const unsigned high = 0xFFu << (8 - shared) & 0xFFu;
      first.push_back(static_cast<unsigned char>((lead.bytes[lead.bits / 8] & high) |
                                                 (*at_byte(byte) & ~high & 0xFFu)));
      ++from;
    }
    first.insert(first.end(), window_.data() + (from - base_), window_.data() + window_.size());
    drop = lead.decoded;
  }
  window_ = std::vector<unsigned char>();
  candidates_.clear();
  handover_ = make_codec_decoder(make_bzip2_codec(),
                                 std::make_unique<HandoverSource>(std::move(first), *this));
  if (drop > 0) handover_->discard(drop);
}

long HandoverSource::read(void* buffer, std::size_t count) {
  if (at_ < first_.size()) {
    const std::size_t left = first_.size() - at_;
    const std::size_t step = left < count ? left : count;
    std::memcpy(buffer, first_.data() + at_, step);
    at_ += step;
    if (at_ == first_.size()) first_ = std::vector<unsigned char>();
    return static_cast<long>(step);
  }
  // An end or failure that the window's reading met is told only after the held bytes, and the
  // source is not read again.
  if (owner_.input_failed_) return -1;
  if (owner_.input_ended_) return 0;
  return owner_.compressed_->read(buffer, count);
}

std::string HandoverSource::error_text() {
  return owner_.input_failed_ ? owner_.input_failure_ : owner_.compressed_->error_text();
}

}  // namespace kippa::bzip2
