#pragma once

// The 32-byte pack header read field by field at a place the file's
// structure points to, whatever its magic holds: the tamper diagnosis and the
// packed data check need its sizes and its checksum, which the report's
// reading of the header leaves aside.

#include <array>
#include <cstdint>
#include <optional>

#include "kestrune/base/ByteView.h"

namespace kestrune {

inline constexpr std::size_t kPackHeaderSize = 32;
inline constexpr std::array<std::uint8_t, 4> kUpxMagic = {'U', 'P', 'X', '!'};
// The magic as ByteView::Read32 reads it: the same bytes in any file's byte order.
inline constexpr std::uint32_t kUpxMagicWord = 0x21585055;
// Formats from this code on keep the header's sizes big-endian.
inline constexpr std::uint8_t kFirstBigEndianFormat = 128;

struct PackHeaderFields {
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 4> magic{};
  std::uint8_t version = 0;
  std::uint8_t format = 0;
  std::uint8_t method = 0;
  std::uint8_t level = 0;
  std::uint32_t uncompressedSize = 0;   // u_len
  std::uint32_t compressedSize = 0;     // c_len
  std::uint32_t originalFileSize = 0;   // u_file_size
  std::uint32_t uncompressedAdler = 0;  // u_adler
  std::uint32_t compressedAdler = 0;    // c_adler
  std::uint8_t filter = 0;
  std::uint8_t filterCto = 0;
  std::uint8_t checksum = 0;  // as the file holds it

  bool HasMagic() const { return magic == kUpxMagic; }
  // Headers older than version 10 carry no checksum where newer ones do.
  bool Checksummed() const { return version >= 10; }
  bool ChecksumValid() const;
  std::uint8_t ExpectedChecksum() const { return expectedChecksum_; }

 private:
  friend std::optional<PackHeaderFields> ReadPackHeaderFields(ByteView, std::uint64_t);
  std::uint8_t expectedChecksum_ = 0;
};

// The header at `offset`; none when its 32 bytes do not fit in the file.
std::optional<PackHeaderFields> ReadPackHeaderFields(ByteView file, std::uint64_t offset);

}  // namespace kestrune
