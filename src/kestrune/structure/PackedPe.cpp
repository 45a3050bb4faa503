// Where a packed PE image keeps its pack header and its one compressed
// stream: named by the loader's entry code, the header the 32 bytes before
// the stream; where the code does not say, the header in the window the
// packer's unpacker reads around the second section's data.
#include <algorithm>
#include <array>
#include <cstring>

#include "kestrune/packheader/MethodCodes.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

namespace {

// The loader's entry code names the stream in an instruction that starts
// within its first bytes (its operand may run past them).
constexpr std::size_t kEntryWindow = 32;
constexpr std::size_t kLongestInstruction = 7;
constexpr std::uint8_t kPushadMovEsi[] = {0x60, 0xBE};     // pushad; mov esi, imm32
constexpr std::uint8_t kLeaRsiRip[] = {0x48, 0x8D, 0x35};  // lea rsi, [rip + rel32]

std::uint32_t Le32(const std::uint8_t* at) {
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

// The file offset of an RVA inside some section's raw data.
std::optional<std::uint64_t> MapRva(const ImageModel& image, std::uint32_t rva) {
  for (const SectionRecord& section : image.sections) {
    const auto start = static_cast<std::uint32_t>(section.VirtualAddress);
    const auto virtualSize = static_cast<std::uint32_t>(section.VirtualSize);
    const auto rawSize = static_cast<std::uint32_t>(section.SizeOfRawData);
    if (rva < start) continue;
    const std::uint32_t into = rva - start;
    if (into >= virtualSize || into >= rawSize) continue;
    const std::uint64_t offset =
        std::uint64_t{static_cast<std::uint32_t>(section.PointerToRawData)} + into;
    if (offset >= image.fileBytes.size()) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

// The packer's layout: the entry point in the second section, the first one
// empty in the file.
bool PackerLayout(const ImageModel& image) {
  return !image.notPe && image.sections.size() >= 2 && image.entrySectionIndex == 1 &&
         image.sections[0].SizeOfRawData == 0;
}

bool FitsTheKind(const ImageModel& image, std::uint8_t format) {
  constexpr std::uint8_t kWin32 = 9, kWinCe = 21, kWin64 = 36;
  return image.kind == ImageKind::Pe32Plus ? format == kWin64
                                           : format == kWin32 || format == kWinCe;
}

// The header may not overlap the headers and section table the packer wrote
// before it.
bool PastTheSectionTable(const ImageModel& image, std::uint64_t header) {
  return header >= SectionTableOffset(image) + image.sections.size() * kSectionRecordSize;
}

// Where the loader names the stream: the 32 bytes before it, when their
// checksum holds and they describe an image of this kind. The checksum does
// not cover the magic, so a zeroed magic leaves it whole.
std::optional<PackHeaderFields> HeaderBeforeStream(const ImageModel& image, std::uint64_t stream) {
  constexpr std::uint8_t kOldestVersion = 12, kNewestVersion = 13;
  if (stream < kPackHeaderSize || !PastTheSectionTable(image, stream - kPackHeaderSize)) {
    return std::nullopt;
  }
  auto h = ReadPackHeaderFields(image.bytes(), stream - kPackHeaderSize);
  if (!h || !h->ChecksumValid() || !FitsTheKind(image, h->format) || h->version < kOldestVersion ||
      h->version > kNewestVersion) {
    return std::nullopt;
  }
  return h;
}

// The window the packer's unpacker reads, around the second section's data:
// the first plausible header whose checksum and magic both hold, else the
// first whose checksum or magic does.
std::optional<PackHeaderFields> HeaderInWindow(const ImageModel& image) {
  constexpr std::int64_t kBefore = 64;
  constexpr std::int64_t kAfter = 1024;
  constexpr std::uint8_t kMaxLevel = 10;
  const std::int64_t data = image.sections[1].PointerToRawData;
  std::optional<PackHeaderFields> partial;
  for (std::int64_t at = std::max<std::int64_t>(0, data - kBefore); at < data + kAfter; ++at) {
    auto h = ReadPackHeaderFields(image.bytes(), static_cast<std::uint64_t>(at));
    if (!h) break;
    const bool plausible = FitsTheKind(image, h->format) && h->version >= kMinPackHeaderVersion &&
                           h->version <= kMaxPackHeaderVersion && h->level >= 1 &&
                           h->level <= kMaxLevel && IsKnownMethod(h->method) &&
                           h->compressedSize != 0 && h->compressedSize < h->uncompressedSize &&
                           PastTheSectionTable(image, h->offset);
    if (!plausible) continue;
    if (h->ChecksumValid() && h->HasMagic()) return h;
    if (!partial && ((h->Checksummed() && h->ChecksumValid()) || h->HasMagic())) partial = h;
  }
  return partial;
}

}  // namespace

std::optional<PackedPeStructure> LocatePackedPe(const ImageModel& image) {
  if (!PackerLayout(image)) return std::nullopt;
  const std::optional<std::uint64_t> stream = LocatePeStream(image);
  if (stream) {
    if (auto header = HeaderBeforeStream(image, *stream)) {
      return PackedPeStructure{*header, stream};
    }
  }
  auto header = HeaderInWindow(image);
  if (!header) return std::nullopt;
  // The stream follows the header, whatever the loader's code says.
  return PackedPeStructure{*header, header->offset + kPackHeaderSize};
}

std::optional<std::uint64_t> LocatePeStream(const ImageModel& image) {
  if (image.notPe || !image.entryOffset || *image.entryOffset < 0) return std::nullopt;
  const ByteView code = image.bytes().Subview(static_cast<std::uint64_t>(*image.entryOffset),
                                              kEntryWindow + kLongestInstruction);
  const std::uint8_t* bytes = code.data();
  if (image.kind == ImageKind::Pe32Plus) {
    constexpr std::size_t kLength = sizeof(kLeaRsiRip) + 4;
    for (std::size_t i = 0; i < kEntryWindow && i + kLength <= code.size(); ++i) {
      if (std::memcmp(bytes + i, kLeaRsiRip, sizeof(kLeaRsiRip)) != 0) continue;
      const std::uint32_t next =
          static_cast<std::uint32_t>(image.entryRva) + static_cast<std::uint32_t>(i + kLength);
      return MapRva(image, next + Le32(bytes + i + sizeof(kLeaRsiRip)));
    }
    return std::nullopt;
  }
  constexpr std::size_t kLength = sizeof(kPushadMovEsi) + 4;
  for (std::size_t i = 0; i < kEntryWindow && i + kLength <= code.size(); ++i) {
    if (std::memcmp(bytes + i, kPushadMovEsi, sizeof(kPushadMovEsi)) != 0) continue;
    const std::uint32_t address = Le32(bytes + i + sizeof(kPushadMovEsi));
    return MapRva(image, address - static_cast<std::uint32_t>(image.imageBase));
  }
  return std::nullopt;
}

}  // namespace kestrune
