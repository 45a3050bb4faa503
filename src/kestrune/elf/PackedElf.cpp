#include "kestrune/elf/PackedElf.h"

#include <algorithm>
#include <cstdint>

#include "kestrune/packheader/PackHeaderFields.h"

namespace kestrune {
namespace {

// The packer's trailer starts at a 4-byte boundary and takes this many bytes:
// the pack header and the overlay offset word.
constexpr std::uint64_t kTrailerAlignment = 4;
constexpr std::uint64_t kMaxMarkerGap = 3;

bool AllZero(ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.data()[i] != 0) return false;
  }
  return true;
}

// The pack header that the word at `word` points back from: the word holds
// p_info's offset, and the header before it belongs to this l_info (the
// same format) and is whole (its checksum holds, or its magic does where the
// checksum was changed).
bool IsTrailer(const ElfBytes& in, std::uint64_t word, std::uint64_t pInfo, std::uint8_t lFormat) {
  if (word < kPackHeaderSize || in.Read32(word) != pInfo) return false;
  const auto header = ReadPackHeaderFields(in.bytes(), word - kPackHeaderSize);
  return header && header->format == lFormat && (header->ChecksumValid() || header->HasMagic());
}

// The end-of-blocks b_info: sz_unc 0 and its last word 0, separated from the
// header by 0 to 3 zero bytes. Where a replaced magic leaves two places
// possible, the one with the magic, else the one farthest from the header.
std::optional<std::uint64_t> LocateEndMarker(const ElfBytes& in, std::uint64_t header,
                                             std::uint64_t firstBInfo) {
  std::optional<std::uint64_t> best;
  for (std::uint64_t gap = kMaxMarkerGap + 1; gap-- > 0;) {
    if (header < firstBInfo + kBInfoSize + gap) continue;
    const std::uint64_t marker = header - gap - kBInfoSize;
    if (!AllZero(in.bytes().Subview(header - gap, gap)) || in.Read32(marker) != 0 ||
        in.Read32(marker + 8) != 0) {
      continue;
    }
    if (in.bytes().Read32(marker + 4) == kUpxMagicWord) return marker;
    if (!best) best = marker;
  }
  return best;
}

}  // namespace

std::optional<PackedElfLayout> LocatePackedElf(ByteView file, const ElfHeader& elf) {
  if (elf.phoff >= file.size()) return std::nullopt;
  const std::optional<std::uint64_t> headersEnd = elf.ProgramHeadersEnd();
  if (!headersEnd || !file.Fits(*headersEnd, kLInfoSize + kPInfoSize + kBInfoSize)) {
    return std::nullopt;
  }
  const ElfBytes in(file, elf.bigEndian);
  PackedElfLayout layout;
  layout.lInfo = *headersEnd;
  layout.pInfo = layout.lInfo + kLInfoSize;
  layout.firstBInfo = layout.pInfo + kPInfoSize;
  layout.loaderSize = *in.Read16(layout.lInfo + 8);
  layout.lVersion = *file.Read8(layout.lInfo + 10);
  layout.lFormat = *file.Read8(layout.lInfo + 11);
  if (*in.Read32(layout.pInfo) != 0) return std::nullopt;  // p_progid is always 0
  layout.fileSize = *in.Read32(layout.pInfo + 4);
  layout.blockSize = *in.Read32(layout.pInfo + 8);
  if (layout.pInfo > UINT32_MAX || file.size() < kTrailerAlignment) return std::nullopt;

  // The last word that points back to p_info, at the trailer's alignment.
  const std::uint64_t lowest =
      file.size() > kTrailerSearchSpan ? file.size() - kTrailerSearchSpan : 0;
  const std::uint64_t floor = std::max(lowest, layout.firstBInfo + kPackHeaderSize);
  for (std::uint64_t word = (file.size() - 4) & ~(kTrailerAlignment - 1); word >= floor;
       word -= kTrailerAlignment) {
    if (IsTrailer(in, word, layout.pInfo, layout.lFormat)) {
      layout.overlayWord = word;
      layout.packHeader = word - kPackHeaderSize;
      layout.endMarker = LocateEndMarker(in, layout.packHeader, layout.firstBInfo);
      return layout;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune
