// The byte source over a codec: reads compressed bytes from another byte
// source, has the codec decode them a buffer at a time, and gives them
// out. Streams that follow one another are read as one, with what the
// codec lets stand between and after them (codec.h); its failures are
// those of make_decompressor() (decompress.h), named for the codec.
#pragma once

#include <memory>

#include "extractor/decode/byte_source.h"
#include "extractor/decode/codec.h"

namespace kippa {

std::unique_ptr<ByteSource> make_codec_decoder(std::unique_ptr<Codec> codec,
                                               std::unique_ptr<ByteSource> compressed);

}  // namespace kippa
