#pragma once

// The packed data stage: where the structure shows the packer's layout, its
// packed data is decompressed and checked (the blocks one at a time, or the
// one stream); a packed ELF file's first block gives the original program's
// header, program headers and entry point.

#include <cstdint>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// What decoding gave beyond the findings.
struct DecodedData {
  PackedDataCheck check;
  // ELF: the original file with every block at its place (when asked for and
  // the blocks showed where they go); PE: the decoded stream.
  std::vector<std::uint8_t> bytes;
};

// Sets findings.packedData, and for an ELF file findings.original and
// findings.oep. `keepOriginal` places an ELF file's blocks in the original.
DecodedData ReadPackedData(Findings& findings, ByteView file, const PackedStructure& structure,
                           std::uint64_t maxUnpacked, bool keepOriginal);

}  // namespace kestrune
