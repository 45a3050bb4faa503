#pragma once

// Whether a packed file's compressed data is whole: every block (ELF) or the
// one stream (PE) decompressed to exactly the size the file claims for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// The check's result, and what the walk of an ELF file's blocks gives besides.
struct PackedDataCheck : PackedData {
  std::string firstBlock;          // ELF: the first block decompressed (the original ELF
                                   // header and program headers); empty otherwise
  std::uint32_t largestBlock = 0;  // ELF: the largest sz_unc walked
};

inline constexpr std::uint64_t kDefaultMaxUnpacked = std::uint64_t{256} << 20;
// The first ELF block holds an ELF header and program headers only.
inline constexpr std::uint32_t kMaxFirstBlock = 64 << 10;

struct ElfPackedInput {
  bool bigEndian = false;
  std::uint64_t firstBInfo = 0;  // file offset of the first b_info (p_info + 12)
  std::uint32_t loaderSize = 0;  // l_lsize from l_info
  std::uint32_t fileSize = 0;    // the original file's size (the pack header's u_file_size)
  std::uint32_t blockSize = 0;   // the largest block the unpacker holds
  std::uint64_t maxUnpacked = kDefaultMaxUnpacked;
};

// Walks the b_info blocks from firstBInfo, over the loader at most once, to
// the end of the blocks; decodes each block once into one buffer the size of
// the largest block.
PackedDataCheck CheckElfPackedData(ByteView file, const ElfPackedInput& input);

struct PePackedInput {
  std::uint64_t streamOffset = 0;  // file offset of the compressed stream
  std::uint8_t method = 0;
  std::uint32_t compressedSize = 0;    // c_len
  std::uint32_t uncompressedSize = 0;  // u_len
  std::uint64_t maxUnpacked = kDefaultMaxUnpacked;
};

PackedDataCheck CheckPePackedData(ByteView file, const PePackedInput& input);

// Where a PE's one stream starts, from the loader's entry code (60 BE imm32,
// a DLL's within its first 32 bytes; PE32+: 48 8D 35 rel32 among the first 32
// bytes), mapped to a file offset through the section records; none when the
// code or the mapping is not there.
std::optional<std::uint64_t> LocatePeStream(const ImageModel& image);

}  // namespace kestrune
