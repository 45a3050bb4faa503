#pragma once

// The NRV decoders behind Decompress: one per family, each for the three bit
// buffer widths.

#include <cstdint>
#include <span>

#include "kestrune/base/ByteView.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {

enum class NrvFamily { B, D, E };

// width: 8, 16 or 32 (bits per refill of the bit buffer).
DecodeResult DecodeNrv(NrvFamily family, unsigned width, ByteView in, std::span<std::uint8_t> out);

}  // namespace kestrune
