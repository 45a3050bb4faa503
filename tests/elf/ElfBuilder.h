#pragma once

// Small ELF files built in code: a header of either class and byte order,
// and program headers.

#include <cstdint>
#include <string>

#include "elf/ElfSamples.h"
#include "kestrune/base/Findings.h"
#include "kestrune/elf/ElfReader.h"

namespace kestrune::test {

struct BuiltHeader {
  bool is64 = false;
  bool bigEndian = false;
  std::uint16_t machine = 40;
  std::uint64_t entry = 0x8048000;
  std::uint64_t phoff = 0;      // 0: right after the header
  std::uint16_t phentsize = 0;  // 0: the class's size
  std::uint16_t phnum = 0;
  std::uint64_t shoff = 0x1234;
  std::uint16_t shnum = 7;
  std::uint16_t shstrndx = 6;
};

// An ELF header as the class and the byte order lay it out, nothing after it.
inline std::string ElfHeaderBytes(const BuiltHeader& b) {
  const unsigned word = b.is64 ? 8 : 4;
  const auto put = [&](std::string& out, std::size_t at, std::uint64_t v, unsigned width) {
    Overwrite(out, at, Encoded(v, width, b.bigEndian));
  };
  std::string out(b.is64 ? 64 : 52, '\0');
  Overwrite(out, 0,
            std::string("\x7F"
                        "ELF",
                        4));
  out[4] = static_cast<char>(b.is64 ? 2 : 1);
  out[5] = static_cast<char>(b.bigEndian ? 2 : 1);
  out[6] = 1;
  put(out, 16, 2, 2);  // ET_EXEC
  put(out, 18, b.machine, 2);
  put(out, 20, 1, 4);
  put(out, 24, b.entry, word);
  put(out, 24 + word, b.phoff != 0 ? b.phoff : out.size(), word);
  put(out, 24 + 2 * word, b.shoff, word);
  const std::size_t after = 24 + 3 * word + 4;
  put(out, after, out.size(), 2);
  put(out, after + 2, b.phentsize != 0 ? b.phentsize : (b.is64 ? 56 : 32), 2);
  put(out, after + 4, b.phnum, 2);
  put(out, after + 6, b.is64 ? 64 : 40, 2);
  put(out, after + 8, b.shnum, 2);
  put(out, after + 10, b.shstrndx, 2);
  return out;
}

// One program header of the class and byte order, `size` bytes long.
inline std::string ProgramHeaderBytes(bool is64, bool bigEndian, const ElfProgramHeader& ph,
                                      std::size_t size) {
  std::string out(size, '\0');
  const auto put = [&](std::size_t at, std::uint64_t v, unsigned width) {
    Overwrite(out, at, Encoded(v, width, bigEndian));
  };
  put(0, ph.type, 4);
  if (is64) {
    put(4, ph.flags, 4);
    put(8, ph.offset, 8);
    put(16, ph.vaddr, 8);
    put(32, ph.filesz, 8);
    put(40, ph.memsz, 8);
  } else {
    put(4, ph.offset, 4);
    put(8, ph.vaddr, 4);
    put(16, ph.filesz, 4);
    put(20, ph.memsz, 4);
    put(24, ph.flags, 4);
  }
  return out;
}

// A program header whose every field tells its index.
inline ElfProgramHeader NthProgramHeader(std::uint64_t n) {
  return {static_cast<std::uint32_t>(n % 3 == 0 ? kPtLoad : n + 1),
          static_cast<std::uint32_t>(n & 7),
          0x100 + n,
          0x400000 + n * 0x1000,
          0x2000 + n,
          0x3000 + n};
}

}  // namespace kestrune::test
