// The call that the two decoders over liblzma (xz_codec.cpp and
// lzma_codec.cpp) make alike: one run of the library over the caller's
// buffers, its result told as a Codec::Step.
#pragma once

#include <lzma.h>

#include <cstddef>

#include "extractor/decode/codec.h"

namespace kippa {

// Runs lzma_code() with `action` over the `in_left` bytes at `in` into the
// `out_left` bytes at `out`, moving all four on by what it used and made.
// LZMA_BUF_ERROR, a call that could make no progress, is kGoing: the
// caller gives more input or more room, or tells that the input ended.
inline Codec::Step liblzma_step(lzma_stream& stream, lzma_action action, const unsigned char*& in,
                                std::size_t& in_left, unsigned char*& out, std::size_t& out_left) {
  stream.next_in = in;
  stream.avail_in = in_left;
  stream.next_out = out;
  stream.avail_out = out_left;
  const lzma_ret result = lzma_code(&stream, action);
  in = stream.next_in;
  in_left = stream.avail_in;
  out = stream.next_out;
  out_left = stream.avail_out;
  if (result == LZMA_OK || result == LZMA_BUF_ERROR) return Codec::Step::kGoing;
  if (result == LZMA_STREAM_END) return Codec::Step::kStreamEnd;
  if (result == LZMA_MEM_ERROR) return Codec::Step::kNoMemory;
  if (result == LZMA_MEMLIMIT_ERROR) return Codec::Step::kOverLimit;
  return Codec::Step::kDamaged;
}

}  // namespace kippa
