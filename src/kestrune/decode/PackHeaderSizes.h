#pragma once

// The sizes and method of a 32-byte pack header, in either byte order.

#include <cstdint>
#include <optional>

#include "kestrune/base/ByteView.h"

namespace kestrune {

struct PackHeaderSizes {
  std::uint8_t version = 0;
  std::uint8_t format = 0;
  std::uint8_t method = 0;
  std::uint32_t uncompressedSize = 0;  // u_len
  std::uint32_t compressedSize = 0;    // c_len
  std::uint32_t fileSize = 0;          // u_file_size
};

// The header whose "UPX!" stands at `offset`; none when it does not fit in
// the file or the magic is not there.
std::optional<PackHeaderSizes> ReadPackHeaderSizes(ByteView file, std::uint64_t offset);

}  // namespace kestrune
