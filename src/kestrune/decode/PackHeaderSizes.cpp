/*
 * Checks that a whole header fits and starts with its magic, then lets the format byte choose both
 * where the two lengths stand and how their bytes are read.
 */
#include "kestrune/decode/PackHeaderSizes.h"

#include <cstring>

namespace kestrune {

namespace {

constexpr std::uint64_t kPackHeaderSize = 32;
// Formats from this code on keep their numbers big-endian.
constexpr std::uint8_t kFirstBigEndianFormat = 128;

std::uint32_t Number(const std::uint8_t* at, bool bigEndian) {
  if (bigEndian) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
  }
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

}  // namespace

std::optional<PackHeaderSizes> ReadPackHeaderSizes(ByteView file, std::uint64_t offset) {
  // Must precede every read below; the last byte used is 27, inside the 32 checked here.
  if (!file.Fits(offset, kPackHeaderSize)) return std::nullopt;
  const std::uint8_t* header = file.data() + offset;
  if (std::memcmp(header, "UPX!", 4) != 0) return std::nullopt;
  PackHeaderSizes sizes;
  sizes.version = header[4];
  sizes.format = header[5];
  sizes.method = header[6];
  // A single byte has no byte order, so the format can be read first: format 130 takes the lengths
  // from bytes 8 and 12, format 12 from 16 and 20.
  const bool bigEndian = sizes.format >= kFirstBigEndianFormat;
  sizes.uncompressedSize = Number(header + (bigEndian ? 8 : 16), bigEndian);
  sizes.compressedSize = Number(header + (bigEndian ? 12 : 20), bigEndian);
  sizes.fileSize = Number(header + 24, bigEndian);
  return sizes;
}

}  // namespace kestrune
