#pragma once

// Whether a packed file's compressed data is whole: every block (ELF) or the
// one stream (PE) decompresses to exactly the size the file claims for it,
// and the packer's checksums of the compressed and the decompressed bytes
// equal those its pack header stores.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/decode/ElfPlacement.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// The check's result, and what decoding gives besides.
struct PackedDataCheck : PackedData {
  std::string firstBlock;          // ELF: the first block decompressed (the original ELF
                                   // header and program headers); empty otherwise
  std::uint32_t largestBlock = 0;  // ELF: the largest sz_unc walked
  // ELF: where the blocks go, once the first block gave the original's headers.
  std::optional<ElfPlacement> placement;
  std::string placementProblem;  // why there is none, when the first block decoded
};

inline constexpr std::uint64_t kDefaultMaxUnpacked = std::uint64_t{256} << 20;
// The first ELF block holds an ELF header and program headers only.
inline constexpr std::uint32_t kMaxFirstBlock = 64 << 10;

// In words: which of the checksums differ.
std::string ChecksumsReason(const PackedData::Checksums& sums);

// Decodes the blocks the structure's walk found, one at a time, and
// unfilters each. With `original`, their bytes go there at their places in
// the original file (sized to it once the first block shows where they go;
// left empty where it does not); else through one buffer the size of the
// largest block. Never decodes more than `maxUnpacked` in all.
PackedDataCheck CheckElfPackedData(ByteView file, const PackedElfStructure& packed,
                                   std::uint64_t maxUnpacked,
                                   std::vector<std::uint8_t>* original = nullptr);

// Decodes the one stream into `stream` (u_len bytes) and checks it.
PackedDataCheck CheckPePackedData(ByteView file, const PackedPeStructure& packed,
                                  std::uint64_t maxUnpacked, std::vector<std::uint8_t>& stream);

}  // namespace kestrune
