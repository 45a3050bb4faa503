#pragma once

// Adler-32 as zlib computes it (sums modulo 65521, starting value 1): the
// packer's checksum of compressed and of decompressed data, chained across
// blocks by passing the previous value in.

#include <cstdint>

#include "kestrune/base/ByteView.h"

namespace kestrune {

inline constexpr std::uint32_t kAdler32Start = 1;

std::uint32_t Adler32(std::uint32_t adler, ByteView bytes);

}  // namespace kestrune
