/*
 * Turns the start of an ELF file into an ElfHeader and, from that, the facts for the report.
 * ReadElfHeader checks the identification bytes first, because class and byte order decide where
 * each later field lies and how ElfBytes assembles it. A damaged identification or a cut-off file
 * header gives no result, while a missing or truncated program header table still gives the header
 * with the entries that could be read.
 */
#include "kestrune/elf/ElfReader.h"

#include <array>
#include <utility>

namespace kestrune {
namespace {

constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassOffset = 4;
constexpr std::size_t kDataOffset = 5;
constexpr std::size_t kIdentVersionOffset = 6;

constexpr std::pair<std::uint16_t, const char*> kMachineNames[] = {
    {2, "SPARC"},     {3, "i386"},      {8, "MIPS"},       {10, "MIPS (little-endian RS3000)"},
    {18, "SPARC32+"}, {20, "PowerPC"},  {21, "PowerPC64"}, {22, "S/390"},
    {40, "ARM"},      {42, "SuperH"},   {43, "SPARC V9"},  {50, "IA-64"},
    {62, "x86-64"},   {183, "AArch64"}, {243, "RISC-V"},   {258, "LoongArch"},
};

}  // namespace

// Takes the most significant byte first in either order: little-endian bytes 34 12 with width 2
// are read from offset + 1 down, giving 0x12, then 0x1234.
std::optional<std::uint64_t> ElfBytes::Read(std::uint64_t offset, unsigned width) const {
  if (!bytes_.Fits(offset, width)) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const std::uint64_t byte = bytes_.data()[offset + (big_ ? i : width - 1 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

std::optional<std::uint16_t> ElfBytes::Read16(std::uint64_t offset) const {
  const auto v = Read(offset, 2);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

std::optional<std::uint32_t> ElfBytes::Read32(std::uint64_t offset) const {
  const auto v = Read(offset, 4);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}

std::optional<std::uint64_t> ElfBytes::Read64(std::uint64_t offset) const {
  return Read(offset, 8);
}

// The inverse of Read for widths up to 8: 0x1234 with width 2 becomes 12 34 in big-endian order
// and 34 12 in little-endian.
std::string ElfBytes::Encode(std::uint64_t value, unsigned width) const {
  std::string out(width, '\0');
  for (unsigned i = 0; i < width; ++i) {
    out[big_ ? width - 1 - i : i] = static_cast<char>(value >> (8 * i));
  }
  return out;
}

// Demands the exact entry size of the class, whereas ReadElfHeader also accepts larger entries and
// steps over their extra bytes.
std::optional<std::uint64_t> ElfHeader::ProgramHeadersEnd() const {
  if (phentsize != (is64 ? 56 : 32)) return std::nullopt;
  return phoff + std::uint64_t{phnum} * phentsize;  // phoff is below the file size
}

std::optional<ElfHeader> ReadElfHeader(ByteView bytes) {
  for (std::size_t i = 0; i < kElfMagic.size(); ++i) {
    // An absent byte compares unequal too, so a file shorter than the magic is rejected here.
    if (bytes.Read8(i) != kElfMagic[i]) return std::nullopt;
  }
  const auto elfClass = bytes.Read8(kClassOffset);
  const auto data = bytes.Read8(kDataOffset);
  if (!elfClass || !data || (*elfClass != 1 && *elfClass != 2) || (*data != 1 && *data != 2) ||
      bytes.Read8(kIdentVersionOffset) != 1) {
    return std::nullopt;
  }
  ElfHeader h;
  h.is64 = *elfClass == 2;
  h.bigEndian = *data == 2;
  const ElfBytes in(bytes, h.bigEndian);
  // The word size moves all that follows e_entry: e_ehsize lies at 24 + 3 * 4 + 4 = 40 in a 32-bit
  // file and at 52 in a 64-bit one.
  const unsigned word = h.is64 ? 8 : 4;
  // e_entry, e_phoff and e_shoff are words; the 16-bit fields follow e_flags.
  const std::uint64_t after = 24 + 3 * word + 4;
  const auto type = in.Read16(16), machine = in.Read16(18);
  const auto entry = in.Read(24, word), phoff = in.Read(24 + word, word),
             shoff = in.Read(24 + 2 * word, word);
  const auto ehsize = in.Read16(after), phentsize = in.Read16(after + 2),
             phnum = in.Read16(after + 4), shentsize = in.Read16(after + 6),
             shnum = in.Read16(after + 8), shstrndx = in.Read16(after + 10);
  // This is the last field of the header, so when it was read, all the earlier reads hold values
  // and can be dereferenced.
  if (!shstrndx) return std::nullopt;  // the header is cut off
  h.type = *type;
  h.machine = *machine;
  h.entry = *entry;
  h.phoff = *phoff;
  h.shoff = *shoff;
  h.ehsize = *ehsize;
  h.phentsize = *phentsize;
  h.phnum = *phnum;
  h.shentsize = *shentsize;
  h.shnum = *shnum;
  h.shstrndx = *shstrndx;

  const std::uint64_t entrySize = h.is64 ? 56 : 32;
  // An unusable table is no failure: the header is returned with an empty list.
  if (h.phentsize < entrySize || h.phoff >= bytes.size()) return h;
  for (std::uint16_t i = 0; i < h.phnum && i < kMaxProgramHeaders; ++i) {
    const std::uint64_t at = h.phoff + std::uint64_t{i} * h.phentsize;
    // Later entries lie still further on, so the first one that does not fit ends the table. One
    // that fits covers all the fixed offsets read below.
    if (!bytes.Fits(at, entrySize)) break;
    ElfProgramHeader ph;
    ph.type = *in.Read32(at);
    // Besides wider fields, the order differs: the flags come second in a 64-bit entry but at
    // offset 24 in a 32-bit one.
    if (h.is64) {
      ph.flags = *in.Read32(at + 4);
      ph.offset = *in.Read64(at + 8);
      ph.vaddr = *in.Read64(at + 16);
      ph.filesz = *in.Read64(at + 32);
      ph.memsz = *in.Read64(at + 40);
    } else {
      ph.offset = *in.Read32(at + 4);
      ph.vaddr = *in.Read32(at + 8);
      ph.filesz = *in.Read32(at + 16);
      ph.memsz = *in.Read32(at + 20);
      ph.flags = *in.Read32(at + 24);
    }
    h.programHeaders.push_back(ph);
  }
  return h;
}

ElfFacts DescribeElf(const ElfHeader& header) {
  ElfFacts facts;
  facts.is64 = header.is64;
  facts.bigEndian = header.bigEndian;
  facts.machine = header.machine;
  facts.machineName = ElfMachineName(header.machine);
  facts.entry = HexValue::Of(header.entry, header.is64 ? 16 : 8);
  return facts;
}

std::string ElfMachineName(std::uint16_t machine) {
  for (const auto& [code, name] : kMachineNames) {
    if (code == machine) return name;
  }
  return "machine " + std::to_string(machine);
}

}  // namespace kestrune
