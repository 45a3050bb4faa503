/*
 * Copies a 32-byte pack header out of the file into separate fields and works out the checksum its
 * bytes should give. The format byte is read before the sizes because it decides both their byte
 * order and their places. A wrong magic or checksum does not stop the read; callers ask HasMagic
 * and ChecksumValid afterwards.
 */
#include "kestrune/packheader/PackHeaderFields.h"

namespace kestrune {
namespace {

// The checksum covers the bytes from the version to the one before it.
constexpr std::size_t kChecksumFrom = 4;
constexpr std::size_t kChecksumAt = 31;
constexpr unsigned kChecksumModulus = 251;

}  // namespace

bool PackHeaderFields::ChecksumValid() const {
  return checksum == expectedChecksum_;
}

std::optional<PackHeaderFields> ReadPackHeaderFields(ByteView file, std::uint64_t offset) {
  // This check comes first because every h[...] below, up to h[31], relies on it.
  if (!file.Fits(offset, kPackHeaderSize)) return std::nullopt;
  const std::uint8_t* h = file.data() + offset;
  PackHeaderFields f;
  f.offset = offset;
  for (std::size_t i = 0; i < f.magic.size(); ++i) f.magic[i] = h[i];
  f.version = h[4];
  f.format = h[5];
  f.method = h[6];
  f.level = h[7];
  const bool big = f.format >= kFirstBigEndianFormat;
  const auto word = [&](std::size_t at) {
    // Bytes 00 00 10 00 give 4096 read big-endian and 1048576 read little-endian.
    return big ? (std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
                  std::uint32_t{h[at + 2]} << 8 | h[at + 3])
               : (std::uint32_t{h[at + 3]} << 24 | std::uint32_t{h[at + 2]} << 16 |
                  std::uint32_t{h[at + 1]} << 8 | h[at]);
  };
  // The two byte orders also order the sizes and the checksums differently.
  f.uncompressedSize = word(big ? 8 : 16);
  f.compressedSize = word(big ? 12 : 20);
  f.uncompressedAdler = word(big ? 16 : 8);
  f.compressedAdler = word(big ? 20 : 12);
  f.originalFileSize = word(24);
  f.filter = h[28];
  f.filterCto = h[29];
  f.checksum = h[kChecksumAt];
  unsigned sum = 0;
  // Sums the 27 bytes at 4 to 30, leaving out the magic and the checksum byte itself. A sum of
  // 1000 gives 1000 % 251 = 247.
  for (std::size_t i = kChecksumFrom; i < kChecksumAt; ++i) sum += h[i];
  f.expectedChecksum_ = static_cast<std::uint8_t>(sum % kChecksumModulus);
  return f;
}

}  // namespace kestrune
