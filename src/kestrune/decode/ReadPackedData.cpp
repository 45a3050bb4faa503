/*
 * Picks one checker by the layout found, ELF before PE, and copies its outcome into the findings;
 * for ELF, the first decoded block is also parsed as the original's header.
 */
#include "kestrune/decode/ReadPackedData.h"

namespace kestrune {
namespace {

void ReadOriginal(Findings& findings, const std::string& firstBlock) {
  const std::optional<ElfHeader> original = ReadElfHeader(ByteView(std::string_view(firstBlock)));
  // A block that does not parse leaves findings.original and findings.oep as they were.
  if (!original) return;
  OriginalProgram program;
  program.is64 = original->is64;
  program.machine = original->machine;
  program.entry = HexValue::Of(original->entry, original->is64 ? 16 : 8);
  program.programHeaders = original->programHeaders;
  findings.oep = program.entry;
  findings.original = std::move(program);
}

}  // namespace

DecodedData ReadPackedData(Findings& findings, ByteView file, const PackedStructure& structure,
                           std::uint64_t maxUnpacked, bool keepOriginal) {
  DecodedData decoded;
  if (structure.packedElf) {
    // Without keepOriginal the checker gets no buffer, so decoded.bytes stays empty; the PE
    // checker always gets it.
    decoded.check = CheckElfPackedData(file, *structure.packedElf, maxUnpacked,
                                       keepOriginal ? &decoded.bytes : nullptr);
    ReadOriginal(findings, decoded.check.firstBlock);
  } else if (structure.elfWithoutTrailer) {
    decoded.check.reason = "no trailer points to the packed data";
  } else if (structure.pe) {
    decoded.check = CheckPePackedData(file, *structure.pe, maxUnpacked, decoded.bytes);
  } else {
    // No known layout: returning here keeps findings.packedData unset by this stage.
    return decoded;
  }
  findings.packedData = static_cast<const PackedData&>(decoded.check);
  return decoded;
}

}  // namespace kestrune
