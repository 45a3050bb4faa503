#pragma once

// The LZMA decoder behind Decompress: two bytes of properties, then raw LZMA1
// data without an end marker, decoded by liblzma when the build has it.

#include <cstdint>
#include <span>

#include "kestrune/base/ByteView.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {

DecodeResult DecodeLzma(ByteView in, std::span<std::uint8_t> out);

}  // namespace kestrune
