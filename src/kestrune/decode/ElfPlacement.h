#pragma once

// Where the blocks of a packed ELF file go in the original: the segments'
// bytes first, each cut into blocks in program-header order, then the gaps
// between and after them; a shared library's bytes kept in the clear and its
// writable segments copied from the packed file; the execve layout's blocks
// one after the other from the start. Learnt from the original's headers,
// which the first block holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/elf/ElfReader.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// Where one block's bytes go, and which stretch of the original (a segment's
// bytes or a gap: the packer's unit of work) it belongs to.
struct BlockPlace {
  std::uint64_t offset = 0;
  std::uint32_t extent = 0;
};

// Bytes of the original the packed file holds as they were.
struct ClearCopy {
  std::uint64_t from = 0;  // in the packed file
  std::uint64_t to = 0;    // in the original
  std::uint64_t size = 0;
};

struct ElfPlacement {
  std::uint64_t size = 0;          // the original file's
  std::vector<BlockPlace> blocks;  // one per block, in file order
  std::vector<ClearCopy> copies;   // shared libraries only
};

// None, with the reason in `problem`, where the blocks do not fill the
// original's segments and gaps exactly or anything would land outside it.
std::optional<ElfPlacement> PlaceElfBlocks(const PackedElfStructure& packed,
                                           const ElfHeader& original, std::string& problem);

}  // namespace kestrune
