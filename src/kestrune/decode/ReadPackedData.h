#pragma once

// The packed data stage: where a file shows the packer's layout, its packed
// data is decompressed block by block (never the whole program at once) to
// tell whether it is whole, and a packed ELF file's first block gives the
// original program: its header, program headers and entry point.

#include <cstdint>
#include <optional>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/elf/ElfReader.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Sets findings.packedData, and for an ELF file (`elf`, its layout in
// findings.elf) findings.original and findings.oep. `peHeader` is the pack
// header a PE image's layout shows, if any.
void ReadPackedData(Findings& findings, ByteView file, const ElfHeader* elf,
                       const ImageModel& image, std::optional<std::uint64_t> peHeader,
                       std::uint64_t maxUnpacked);

// Whether an ELF file shows the packer's l_info and p_info where they
// belong although no trailer points back to them: packed, its data's
// place lost.
bool PackedWithoutTrailer(ByteView file, const ElfHeader& elf);

}  // namespace kestrune
