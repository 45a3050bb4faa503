#pragma once

// The ELF reader: the file header and the program headers of a 32- or 64-bit
// ELF file in either byte order, every read bounds-checked. Nothing else of
// the file is trusted or read here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"

namespace kestrune {

// Reads numbers in one byte order; running out of bytes gives none.
class ElfBytes {
 public:
  ElfBytes(ByteView bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  ByteView bytes() const { return bytes_; }
  bool bigEndian() const { return big_; }

  std::optional<std::uint64_t> Read(std::uint64_t offset, unsigned width) const;
  std::optional<std::uint16_t> Read16(std::uint64_t offset) const;
  std::optional<std::uint32_t> Read32(std::uint64_t offset) const;
  std::optional<std::uint64_t> Read64(std::uint64_t offset) const;

  // The width's bytes of `value` in this byte order.
  std::string Encode(std::uint64_t value, unsigned width) const;

 private:
  ByteView bytes_;
  bool big_;
};

inline constexpr std::uint32_t kPtLoad = 1;
// More program headers than this are not read: the packer writes a handful,
// and a header must not make us allocate or loop at will.
inline constexpr std::uint16_t kMaxProgramHeaders = 256;

struct ElfHeader {
  bool is64 = false;
  bool bigEndian = false;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::uint64_t entry = 0;
  std::uint64_t phoff = 0;
  std::uint64_t shoff = 0;
  std::uint16_t ehsize = 0;
  std::uint16_t phentsize = 0;
  std::uint16_t phnum = 0;
  std::uint16_t shentsize = 0;
  std::uint16_t shnum = 0;
  std::uint16_t shstrndx = 0;
  // Those that lie whole in the bytes read, at most kMaxProgramHeaders.
  std::vector<ElfProgramHeader> programHeaders;

  std::uint64_t HeaderSize() const { return is64 ? 64 : 52; }
  // Where the section-header fields stand: e_shoff, and e_shentsize with the
  // two fields after it.
  std::uint64_t ShoffOffset() const { return is64 ? 0x28 : 0x20; }
  std::uint64_t ShentsizeOffset() const { return is64 ? 0x3A : 0x2E; }
  // Where the program header table ends, when its size is the one the class gives.
  std::optional<std::uint64_t> ProgramHeadersEnd() const;
};

// The header of an ELF file (magic, a known class and byte order, version 1)
// and its program headers; none for anything else.
std::optional<ElfHeader> ReadElfHeader(ByteView bytes);

// The facts the report shows of an ELF file (its packed layout aside).
ElfFacts DescribeElf(const ElfHeader& header);

// "ARM", "MIPS", "x86-64", ...; for a machine code we do not name, "machine N".
std::string ElfMachineName(std::uint16_t machine);

}  // namespace kestrune
