#include "kestrune/decode/ElfPlacement.h"

#include <algorithm>

namespace kestrune {
namespace {

constexpr std::uint32_t kPfW = 2;

// Hands out the blocks in file order, filling one stretch of the original
// at a time.
class Placer {
 public:
  Placer(const PackedElfStructure& packed, ElfPlacement& out, std::string& problem)
      : packed_(packed), out_(out), problem_(problem) {}

  // Places the next blocks from `at` until [at, end) is full.
  bool Fill(std::uint64_t at, std::uint64_t end) {
    const std::uint32_t extent = extents_++;
    if (end > out_.size) return Fail("a segment runs past the original's size");
    while (at < end) {
      if (next_ == packed_.blocks.size()) return Fail("the blocks end before the original does");
      const PackedBlock& block = packed_.blocks[next_++];
      if (block.uncompressed > end - at) return Fail("a block runs past its segment or gap");
      out_.blocks.push_back({at, extent});
      at += block.uncompressed;
    }
    return true;
  }

  bool AllPlaced() {
    if (next_ != packed_.blocks.size()) return Fail("more blocks than the original holds");
    return true;
  }

  bool Fail(const char* why) {
    problem_ = why;
    return false;
  }

 private:
  const PackedElfStructure& packed_;
  ElfPlacement& out_;
  std::string& problem_;
  std::size_t next_ = 0;
  std::uint32_t extents_ = 0;
};

std::uint64_t End(const ElfProgramHeader& ph) {
  return ph.offset + ph.filesz;
}

// The segments with file bytes, in program-header order.
std::vector<const ElfProgramHeader*> Loads(const ElfHeader& original) {
  std::vector<const ElfProgramHeader*> loads;
  for (const ElfProgramHeader& ph : original.programHeaders) {
    if (ph.type == kPtLoad && ph.filesz != 0) loads.push_back(&ph);
  }
  return loads;
}

// After every segment, the bytes up to the nearest segment start at or above
// its end, or to the end of the file.
bool FillGaps(Placer& placer, const std::vector<const ElfProgramHeader*>& loads,
              std::uint64_t size) {
  for (const ElfProgramHeader* load : loads) {
    const std::uint64_t end = End(*load);
    std::uint64_t next = size;
    for (const ElfProgramHeader* other : loads) {
      if (other != load && other->offset >= end) next = std::min(next, other->offset);
    }
    if (next > end && !placer.Fill(end, next)) return false;
  }
  return true;
}

bool PlaceProgram(const PackedElfStructure& packed,
                  const std::vector<const ElfProgramHeader*>& loads, Placer& placer) {
  const std::uint64_t headers = packed.blocks.front().uncompressed;
  for (const ElfProgramHeader* load : loads) {
    // The first block, placed already, begins the segment that starts the file.
    std::uint64_t from = load->offset;
    if (load->offset == 0) {
      if (load->filesz < headers) return placer.Fail("the headers outgrow the first segment");
      from = headers;
    }
    if (!placer.Fill(from, End(*load))) return false;
  }
  return true;
}

// Below E the library is in the clear; of its read-only segments only what
// lies above E was packed; its writable segments were copied as they were,
// each to where its packed program header (of the same index) places it.
bool PlaceSharedLibrary(const PackedElfStructure& packed, const ElfHeader& original,
                        ElfPlacement& out, Placer& placer) {
  const std::uint64_t headers = packed.blocks.front().uncompressed;
  const std::uint64_t clearEnd = packed.layout.lInfo;
  if (clearEnd < headers) return placer.Fail("the clear bytes end inside the headers");
  out.copies.push_back({headers, headers, clearEnd - headers});
  const std::vector<ElfProgramHeader>& packedHeaders = packed.header.programHeaders;
  bool first = true;
  for (std::size_t i = 0; i < original.programHeaders.size(); ++i) {
    const ElfProgramHeader& load = original.programHeaders[i];
    if (load.type != kPtLoad || load.filesz == 0) continue;
    if ((load.flags & kPfW) != 0) {
      if (i >= packedHeaders.size() || packedHeaders[i].type != kPtLoad ||
          packedHeaders[i].filesz < load.filesz) {
        return placer.Fail("a writable segment is not where the packed headers say");
      }
      out.copies.push_back({packedHeaders[i].offset, load.offset, load.filesz});
      continue;
    }
    const std::uint64_t from = first ? std::max(load.offset, clearEnd) : load.offset;
    first = false;
    if (from < End(load) && !placer.Fill(from, End(load))) return false;
  }
  return true;
}

}  // namespace

std::optional<ElfPlacement> PlaceElfBlocks(const PackedElfStructure& packed,
                                           const ElfHeader& original, std::string& problem) {
  const ElfHeader& own = packed.header;
  if (original.is64 != own.is64 || original.bigEndian != own.bigEndian ||
      original.machine != own.machine) {
    problem = "the original's headers are not for this processor";
    return std::nullopt;
  }
  ElfPlacement out;
  out.size = packed.OriginalSize();
  if (out.size == 0 || packed.blocks.empty()) {
    problem = "no original file size";
    return std::nullopt;
  }
  Placer placer(packed, out, problem);
  if (packed.kind == ElfPackKind::Execve) {
    if (!placer.Fill(0, out.size) || !placer.AllPlaced()) return std::nullopt;
    return out;
  }
  if (!placer.Fill(0, packed.blocks.front().uncompressed)) return std::nullopt;
  const std::vector<const ElfProgramHeader*> loads = Loads(original);
  const bool placed = packed.kind == ElfPackKind::SharedLibrary
                          ? PlaceSharedLibrary(packed, original, out, placer)
                          : PlaceProgram(packed, loads, placer);
  if (!placed || !FillGaps(placer, loads, out.size) || !placer.AllPlaced()) return std::nullopt;
  std::uint64_t covered = 0;
  for (const PackedBlock& block : packed.blocks) covered += block.uncompressed;
  for (const ClearCopy& copy : out.copies) {
    if (copy.to + copy.size > out.size) {
      problem = "a copied segment runs past the original's size";
      return std::nullopt;
    }
    covered += copy.size;
  }
  if (covered != out.size) {
    problem = "the blocks and segments cover " + std::to_string(covered) +
              " bytes, not the original " + std::to_string(out.size);
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrune
