/*
 * Sorts a loaded file into ELF or PE and fills one record with what it finds. An ELF header is
 * tried only when the image is not a PE; if one is read, the packed layout is looked for, and
 * otherwise the PE search runs. The questions PackedElfStructure answers rest on fields already
 * read, and only the magic comparison returns to the file's bytes.
 */
#include <algorithm>
#include <array>

#include "kestrune/structure/PackedStructure.h"

namespace kestrune {
namespace {

// The formats the packer writes into ELF files (l_format and the pack
// header's format byte): Linux and BSD on every processor, the execve layout.
constexpr std::array<std::uint8_t, 17> kElfFormats = {
    10, 12, 13, 14, 20, 22, 23, 24, 25, 26, 30, 39, 42, 132, 133, 137, 140,
};
// IsElfFormat uses a binary search, which misses entries in an unsorted table, so a number added
// out of order fails the build.
static_assert(std::is_sorted(kElfFormats.begin(), kElfFormats.end()));

bool MagicAt(ByteView file, std::uint64_t offset, const std::array<std::uint8_t, 4>& magic) {
  const ByteView bytes = file.Subview(offset, magic.size());
  return bytes.size() == magic.size() && std::equal(magic.begin(), magic.end(), bytes.data());
}

// l_info and p_info where they belong, and no trailer pointing back to them.
bool LInfoWithoutTrailer(ByteView file, const ElfHeader& elf) {
  const std::optional<std::uint64_t> lInfo = elf.ProgramHeadersEnd();
  // The reads below need all 24 bytes in the file: with program headers ending at 176, the magic
  // is at 180 and p_info starts at 188.
  if (!lInfo || elf.phoff >= file.size() || !file.Fits(*lInfo, kLInfoSize + kPInfoSize)) {
    return false;
  }
  const ElfBytes in(file, elf.bigEndian);
  return file.Read32(*lInfo + 4) == kUpxMagicWord && in.Read32(*lInfo + kLInfoSize) == 0;
}

}  // namespace

bool IsElfFormat(std::uint8_t format) {
  return std::binary_search(kElfFormats.begin(), kElfFormats.end(), format);
}

std::uint64_t PackedElfStructure::OriginalSize() const {
  if (packHeader.originalFileSize != 0) return packHeader.originalFileSize;
  if (layout.fileSize != 0) return layout.fileSize;
  // A walk that stopped early has summed only some blocks, so its total is withheld.
  return walkFailure ? 0 : blocksTotal;
}

const std::array<std::uint8_t, 4>& PackedElfStructure::LInfoMagic() const {
  return layout.lFormat == kExecveFormat ? kExecveMagic : kUpxMagic;
}

bool PackedElfStructure::MagicReplaced(ByteView file) const {
  return !MagicAt(file, layout.lInfo + 4, LInfoMagic()) ||
         (layout.endMarker && !MagicAt(file, *layout.endMarker + 4, kUpxMagic)) ||
         !packHeader.HasMagic();
}

PackedStructure ReadPackedStructure(ByteView file, const ImageModel& image) {
  PackedStructure structure;
  if (image.notPe) structure.elf = ReadElfHeader(file);
  if (structure.elf) {
    structure.packedElf = LocatePackedElf(file, *structure.elf);
    structure.elfWithoutTrailer = !structure.packedElf && LInfoWithoutTrailer(file, *structure.elf);
  } else {
    // A file that is neither ELF nor PE also comes here; LocatePackedPe turns it down and the
    // record stays empty.
    structure.pe = LocatePackedPe(image);
  }
  return structure;
}

ElfFacts DescribePackedElf(const PackedStructure& structure) {
  // The caller must pass a structure whose elf is set.
  ElfFacts facts = DescribeElf(*structure.elf);
  if (structure.packedElf) facts.packed = structure.packedElf->layout;
  return facts;
}

}  // namespace kestrune
