/*
 * Finds a packed PE's compressed stream from the loader's code at the entry point. It scans for
 * the instruction that loads the stream's address, RIP-relative in PE32+ and absolute otherwise,
 * turns the operand into an RVA and maps that through the sections to a file offset. The first
 * match decides: if its address maps nowhere, the scan does not go on.
 */
#include <cstring>

#include "kestrune/decode/CheckPackedData.h"

namespace kestrune {

namespace {

// The loader's entry code names the stream in an instruction that starts
// within its first bytes (its operand may run past them).
constexpr std::size_t kEntryWindow = 32;
// Lets an instruction starting at the window's last byte be read whole: 31 + 7 = 38, within the 39
// bytes requested.
constexpr std::size_t kLongestInstruction = 7;
constexpr std::uint8_t kPushadMovEsi[] = {0x60, 0xBE};     // pushad; mov esi, imm32
constexpr std::uint8_t kLeaRsiRip[] = {0x48, 0x8D, 0x35};  // lea rsi, [rip + rel32]

std::uint32_t Le32(const std::uint8_t* at) {
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

// The file offset of an RVA inside some section's raw data.
std::optional<std::uint64_t> MapRva(const ImageModel& image, std::uint32_t rva) {
  for (const SectionRecord& section : image.sections) {
    const auto start = static_cast<std::uint32_t>(section.VirtualAddress);
    const auto virtualSize = static_cast<std::uint32_t>(section.VirtualSize);
    const auto rawSize = static_cast<std::uint32_t>(section.SizeOfRawData);
    // Keeps the unsigned subtraction below from wrapping.
    if (rva < start) continue;
    const std::uint32_t into = rva - start;
    // Past the raw size there are no file bytes behind the address; past the virtual size the file
    // bytes are not part of the section in memory.
    if (into >= virtualSize || into >= rawSize) continue;
    const std::uint64_t offset =
        std::uint64_t{static_cast<std::uint32_t>(section.PointerToRawData)} + into;
    if (offset >= image.fileBytes.size()) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> LocatePeStream(const ImageModel& image) {
  if (image.notPe || !image.entryOffset || *image.entryOffset < 0) return std::nullopt;
  const ByteView code = image.bytes().Subview(static_cast<std::uint64_t>(*image.entryOffset),
                                              kEntryWindow + kLongestInstruction);
  const std::uint8_t* bytes = code.data();
  if (image.kind == ImageKind::Pe32Plus) {
    constexpr std::size_t kLength = sizeof(kLeaRsiRip) + 4;
    for (std::size_t i = 0; i < kEntryWindow && i + kLength <= code.size(); ++i) {
      if (std::memcmp(bytes + i, kLeaRsiRip, sizeof(kLeaRsiRip)) != 0) continue;
      // The displacement counts from the following instruction: entry RVA 0x1000, i = 4 and
      // operand 0x200 give 0x1000 + 11 + 0x200 = 0x120B. Negative displacements work through
      // 32-bit wraparound.
      const std::uint32_t next =
          static_cast<std::uint32_t>(image.entryRva) + static_cast<std::uint32_t>(i + kLength);
      return MapRva(image, next + Le32(bytes + i + sizeof(kLeaRsiRip)));
    }
    return std::nullopt;
  }
  constexpr std::size_t kLength = sizeof(kPushadMovEsi) + 4;
  for (std::size_t i = 0; i < kEntryWindow && i + kLength <= code.size(); ++i) {
    if (std::memcmp(bytes + i, kPushadMovEsi, sizeof(kPushadMovEsi)) != 0) continue;
    const std::uint32_t address = Le32(bytes + i + sizeof(kPushadMovEsi));
    // The operand includes the image base: 0x408000 - 0x400000 = RVA 0x8000.
    return MapRva(image, address - static_cast<std::uint32_t>(image.imageBase));
  }
  return std::nullopt;
}

}  // namespace kestrune
