#pragma once

// The LZMA decoders behind Decompress: two bytes of properties, then raw LZMA1
// data without an end marker. Two implementations give the same results:
// liblzma's where the build has it (Linux: the faster one there), the LZMA
// SDK's C decoder everywhere (the only one in the Windows build).

#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrune/base/ByteView.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {

inline constexpr std::size_t kLzmaPropertyBytes = 2;

struct LzmaProperties {
  unsigned lc = 0, lp = 0, pb = 0;
};

// The two property bytes, checked: pb <= 4, lc + lp <= 4, and the first
// byte's lc + lp equal to the second's. False when they are missing or bad.
bool ReadLzmaProperties(ByteView in, LzmaProperties& properties);

// The build's decoder: liblzma where the build has it, else the SDK's.
DecodeResult DecodeLzma(ByteView in, std::span<std::uint8_t> out);

// Each decoder by name. Same results: Ok only when exactly in.size() bytes
// decode to exactly out.size() bytes and the range coder ends cleanly there.
DecodeResult DecodeLzmaWithSdk(ByteView in, std::span<std::uint8_t> out);
#ifdef KESTRUNE_HAVE_LIBLZMA
DecodeResult DecodeLzmaWithLiblzma(ByteView in, std::span<std::uint8_t> out);
#endif

}  // namespace kestrune
