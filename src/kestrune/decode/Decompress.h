#pragma once

// The packer's compressed streams: NRV2B, NRV2D and NRV2E (each with an 8-,
// 16- or 32-bit bit buffer) and LZMA, decoded into a buffer of known size.

#include <cstdint>
#include <span>
#include <string>

#include "kestrune/base/ByteView.h"
#include "kestrune/packheader/MethodCodes.h"

namespace kestrune {

enum class DecodeStatus { Ok, Damaged, Unsupported };

struct DecodeResult {
  DecodeStatus status = DecodeStatus::Ok;
  std::string reason;  // empty when Ok; short lower-case text
};

// Decompresses exactly `in` into exactly `out` (whose size is the expected
// output size). Ok only when the stream yields exactly out.size() bytes from
// exactly in.size() bytes. Never reads or writes past either; the cost is
// linear in the sizes; a damaged stream is a result.
DecodeResult Decompress(std::uint8_t method, ByteView in, std::span<std::uint8_t> out);

}  // namespace kestrune
