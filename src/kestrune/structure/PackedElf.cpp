// A packed ELF file's structure: l_info and p_info (after the program
// headers, or where the trailer points for a shared library), the trailer
// found back from the end of the file by what points to it, and the walk of
// the b_info chain from the first block to the end-of-blocks marker.
#include <algorithm>
#include <cstdint>

#include "kestrune/packheader/MethodCodes.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {
namespace {

// The packer's trailer starts at a 4-byte boundary and takes this many bytes:
// the pack header and the overlay offset word. The loader region follows the
// segment blocks at that boundary too.
constexpr std::uint64_t kAlignment = 4;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0;
constexpr std::uint64_t kDtFlags1 = 0x6FFFFFFB;
constexpr std::uint64_t kDf1Pie = 0x08000000;
// The dynamic section of a packed library is short; more entries are not read.
constexpr std::uint64_t kMaxDynamicEntries = 4096;

std::uint64_t AlignUp(std::uint64_t value) {
  return (value + kAlignment - 1) / kAlignment * kAlignment;
}

// The pack header before the word at `word`, when the word holds p_info's
// offset and the header belongs to the l_info before it (the same format, one
// the packer writes into ELF files) and is whole: its checksum holds, or its
// magic does where the checksum was changed.
std::optional<PackHeaderFields> TrailerHeader(const ElfBytes& in, std::uint64_t word,
                                              std::uint64_t pInfo) {
  if (word < kPackHeaderSize || in.Read32(word) != pInfo) return std::nullopt;
  const std::optional<std::uint8_t> lFormat = in.bytes().Read8(pInfo - 1);
  auto header = ReadPackHeaderFields(in.bytes(), word - kPackHeaderSize);
  if (!header || !lFormat || header->format != *lFormat || !IsElfFormat(*lFormat) ||
      !(header->ChecksumValid() || header->HasMagic())) {
    return std::nullopt;
  }
  return header;
}

// A packed library keeps its own PT_DYNAMIC; a packed main program has none
// (a PIE's original is flagged so in DT_FLAGS_1).
bool IsSharedLibrary(const ElfBytes& in, const ElfHeader& elf) {
  const unsigned word = elf.is64 ? 8 : 4;
  for (const ElfProgramHeader& ph : elf.programHeaders) {
    if (ph.type != kPtDynamic) continue;
    const std::uint64_t entries = std::min(ph.filesz / (2 * word), kMaxDynamicEntries);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = ph.offset + i * 2 * word;
      const auto tag = in.Read(at, word), value = in.Read(at + word, word);
      if (!tag || *tag == kDtNull) break;
      if (*tag == kDtFlags1 && (*value & kDf1Pie) != 0) return false;
    }
    return true;
  }
  return false;
}

// The trailer: the last aligned word in the file's final stretch that holds
// p_info's offset. `pInfo` is where p_info stands after the program headers;
// a shared library's stands where the trailer says, past them.
struct Trailer {
  std::uint64_t word = 0;
  std::uint64_t pInfo = 0;
  PackHeaderFields header;
};

std::optional<Trailer> LocateTrailer(const ElfBytes& in, std::uint64_t pInfo, bool sharedLibrary) {
  const ByteView file = in.bytes();
  if (file.size() < kAlignment) return std::nullopt;
  const std::uint64_t lowest =
      file.size() > kTrailerSearchSpan ? file.size() - kTrailerSearchSpan : 0;
  const std::uint64_t floor = std::max(lowest, pInfo + kPInfoSize + kBInfoSize + kPackHeaderSize);
  for (std::uint64_t word = (file.size() - 4) & ~(kAlignment - 1); word >= floor;
       word -= kAlignment) {
    std::uint64_t candidate = pInfo;
    if (sharedLibrary) {
      // Past the program headers, before the trailer, p_progid 0.
      const std::uint64_t named = *in.Read32(word);
      if (named < pInfo || named + kPInfoSize + kBInfoSize + kPackHeaderSize > word ||
          in.Read32(named) != 0) {
        continue;
      }
      candidate = named;
    }
    if (auto header = TrailerHeader(in, word, candidate)) return Trailer{word, candidate, *header};
  }
  return std::nullopt;
}

// What the loader's code would never look like: a block that compresses to
// nothing or grows, or a method no packer wrote (a block stored as it was
// may carry none).
bool Shaped(const PackedBlock& block) {
  return block.compressed != 0 && block.compressed <= block.uncompressed &&
         (block.Stored() || IsKnownMethod(block.method));
}

// The b_info chain: blocks follow one another; where no block header stands,
// the loader does (once): step over l_lsize bytes from the next 4-byte
// boundary. A block header is shaped, fits in the file and claims no more
// than the original size leaves (where the file tells that size): the
// loader's first bytes, read at the unaligned place after the last segment
// block, may look shaped otherwise. The end-of-blocks marker is told by
// sz_unc 0 and its last word 0, whatever its magic holds, and is looked for
// first: where the loader follows the last block directly, its first word
// may be 0 too, but never its last.
void WalkBlocks(const ElfBytes& in, PackedElfStructure& s) {
  const ByteView file = in.bytes();
  const std::uint64_t claimed =
      s.packHeader.originalFileSize != 0 ? s.packHeader.originalFileSize : s.layout.fileSize;
  const std::uint64_t bound = claimed != 0 ? claimed : UINT64_MAX;
  std::uint64_t at = s.layout.firstBInfo;
  const auto fail = [&](std::string reason) {
    s.walkFailure = WalkFailure{at, s.blocks.size() + 1, std::move(reason)};
  };
  for (;;) {
    if (!file.Fits(at, kBInfoSize)) return fail("block header past the end of the file");
    const std::uint8_t* raw = file.data() + at;
    PackedBlock block;
    block.offset = at;
    block.uncompressed = *in.Read32(at);
    block.compressed = *in.Read32(at + 4);
    block.method = raw[8];
    block.filter = raw[9];
    block.cto = raw[10];
    if (block.uncompressed == 0 && *file.Read32(at + 8) == 0 && !s.blocks.empty()) {
      s.layout.endMarker = at;
      return;
    }
    const bool fits = file.Fits(block.DataOffset(), block.compressed);
    const bool plausible = Shaped(block) && block.uncompressed <= bound - s.blocksTotal;
    if (plausible && (fits || s.loaderRegion)) {
      if (!fits) return fail("a block runs past the end of the file");
      if (s.blocks.size() == kMaxBlocks) return fail("more blocks than the packer writes");
      s.blocks.push_back(block);
      s.blocksTotal += block.uncompressed;
      at = block.DataOffset() + block.compressed;
      continue;
    }
    if (s.loaderRegion || s.blocks.empty()) {
      return fail(plausible ? "a block runs past the end of the file"
                            : "no block header where one belongs");
    }
    s.loaderRegion = at;
    at = AlignUp(at) + s.layout.loaderSize;
  }
}

}  // namespace

std::optional<PackedElfStructure> LocatePackedElf(ByteView file, const ElfHeader& elf) {
  if (elf.phoff >= file.size()) return std::nullopt;
  const std::optional<std::uint64_t> headersEnd = elf.ProgramHeadersEnd();
  if (!headersEnd || *headersEnd > UINT32_MAX ||
      !file.Fits(*headersEnd, kLInfoSize + kPInfoSize + kBInfoSize)) {
    return std::nullopt;
  }
  const ElfBytes in(file, elf.bigEndian);
  const bool sharedLibrary = IsSharedLibrary(in, elf);
  std::optional<Trailer> trailer = LocateTrailer(in, *headersEnd + kLInfoSize, false);
  if (!trailer && sharedLibrary) trailer = LocateTrailer(in, *headersEnd + kLInfoSize, true);
  if (!trailer || in.Read32(trailer->pInfo) != 0) return std::nullopt;  // p_progid is always 0

  PackedElfStructure s;
  s.header = elf;
  s.packHeader = trailer->header;
  PackedElfLayout& layout = s.layout;
  layout.pInfo = trailer->pInfo;
  layout.lInfo = layout.pInfo - kLInfoSize;
  layout.firstBInfo = layout.pInfo + kPInfoSize;
  layout.loaderSize = *in.Read16(layout.lInfo + 8);
  layout.lVersion = *file.Read8(layout.lInfo + 10);
  layout.lFormat = *file.Read8(layout.lInfo + 11);
  layout.fileSize = *in.Read32(layout.pInfo + 4);
  layout.blockSize = *in.Read32(layout.pInfo + 8);
  layout.overlayWord = trailer->word;
  layout.packHeader = trailer->word - kPackHeaderSize;
  s.kind = layout.lFormat == kExecveFormat            ? ElfPackKind::Execve
           : layout.pInfo != *headersEnd + kLInfoSize ? ElfPackKind::SharedLibrary
                                                      : ElfPackKind::Program;
  WalkBlocks(in, s);
  return s;
}

}  // namespace kestrune
