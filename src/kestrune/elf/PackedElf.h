#pragma once

// Where the packer's structures stand in a packed ELF file: l_info and
// p_info directly after the program headers, the trailer (pack header and
// overlay offset word) found back from the end of the file by what points to
// it, the end-of-blocks marker just before the pack header. A replaced magic
// does not hide them; a stray magic does not invent them.

#include <cstdint>
#include <optional>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/elf/ElfReader.h"

namespace kestrune {

inline constexpr std::uint64_t kLInfoSize = 12;
inline constexpr std::uint64_t kPInfoSize = 12;
inline constexpr std::uint64_t kBInfoSize = 12;
// How far back from the end of the file the trailer is looked for: bytes
// appended after it are skipped up to this much, so the search stays short
// however large the file.
inline constexpr std::uint64_t kTrailerSearchSpan = std::uint64_t{1} << 20;

// The layout, or none when the file does not show the packer's.
std::optional<PackedElfLayout> LocatePackedElf(ByteView file, const ElfHeader& elf);

}  // namespace kestrune
