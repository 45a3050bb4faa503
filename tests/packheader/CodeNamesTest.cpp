/*
 * Pins the three lookups that turn a code byte into a format, method or filter name, from two
 * sides. One test compares chosen codes with their exact names; the other sweeps all byte values
 * and checks only whether a name exists. Both are tables of rows holding a function pointer, so
 * one loop serves all three lookups. A code missing from the first table, such as format 2, is
 * still required to have some name. Naming a new code therefore means taking it out of its gap,
 * and ideally adding a row with its spelling.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/packheader/CodeNames.h"

namespace kestrune {
namespace {

using Lookup = std::string_view (*)(std::uint8_t);
using CodeRange = std::pair<int, int>;  // inclusive

// `code` is an int so that a failure prints it as a number; a std::uint8_t would be streamed as a
// character.
struct NamedCase {
  const char* table;
  Lookup lookup;
  int code;
  std::string_view name;
};

// Names need not be unique: formats 3 and 7 share one, as do 12 and 20. Several rows stand at the
// edge of a gap, such as filters 128 and 135.
TEST(CodeNames, ListedCodesGiveTheirNames) {
  const NamedCase cases[] = {
      {"format", FormatName, 1, "dos/com"},
      {"format", FormatName, 3, "dos/exe"},
      {"format", FormatName, 4, "djgpp2/coff"},
      {"format", FormatName, 7, "dos/exe"},
      {"format", FormatName, 9, "win32/pe"},
      {"format", FormatName, 12, "linux/elf_i386"},
      {"format", FormatName, 15, "vmlinux/i386"},
      {"format", FormatName, 16, "vmlinuz/i386 [bootable Linux kernel]"},
      {"format", FormatName, 19, "vmlinux/i386"},
      {"format", FormatName, 20, "linux/elf_i386"},
      {"format", FormatName, 30, "linux/elf32_mipsel"},
      {"format", FormatName, 31, "vmlinuz/arm"},
      {"format", FormatName, 32, "macho/arm"},
      {"format", FormatName, 33, "dylib/i386"},
      {"format", FormatName, 34, "macho/amd64"},
      {"format", FormatName, 35, "dylib/amd64"},
      {"format", FormatName, 36, "win64/pe"},
      {"format", FormatName, 37, "macho/arm64"},
      {"format", FormatName, 39, "linux/ppc64le"},
      {"format", FormatName, 40, "vmlinux/ppc64le"},
      {"format", FormatName, 42, "linux/arm64"},
      {"format", FormatName, 43, "win64/arm64"},
      {"format", FormatName, 44, "win64/arm64ec"},
      {"format", FormatName, 127, "plain/text"},
      {"format", FormatName, 129, "atari/tos"},
      {"format", FormatName, 136, "vmlinux/ppc32"},
      {"format", FormatName, 137, "linux/mips"},
      {"format", FormatName, 138, "dylib/ppc32"},
      {"format", FormatName, 139, "macho/ppc64"},
      {"format", FormatName, 140, "linux/ppc64"},
      {"format", FormatName, 141, "vmlinux/ppc64"},
      {"format", FormatName, 142, "dylib/ppc64"},
      {"method", MethodName, 2, "NRV2B_LE32"},
      {"method", MethodName, 8, "NRV2E_LE32"},
      {"method", MethodName, 13, "CL1B_LE16"},
      {"method", MethodName, 14, "LZMA"},
      {"method", MethodName, 15, "DEFLATE"},
      {"filter", FilterName, 0, "Null"},
      {"filter", FilterName, 14, "ctsw16_e9_e8"},
      {"filter", FilterName, 17, "ct32_e8"},
      {"filter", FilterName, 38, "cto32_e8e9_bswap_le"},
      {"filter", FilterName, 54, "ctoj32_e8e9_bswap_le"},
      {"filter", FilterName, 70, "ctok32_e8e9_bswap_le"},
      {"filter", FilterName, 73, "ctok32_e8e9_bswap_le"},
      {"filter", FilterName, 81, "ct24arm_be"},
      {"filter", FilterName, 128, "ctojr32_e8e9_bswap_le"},
      {"filter", FilterName, 135, "ctojr32_e8e9_bswap_le"},
      {"filter", FilterName, 147, "sub8_4"},
      {"filter", FilterName, 160, "sub16_1"},
      {"filter", FilterName, 178, "sub32_3"},
      {"filter", FilterName, 179, "sub32_4"},
  };
  for (const NamedCase& c : cases) {
    EXPECT_EQ(c.lookup(static_cast<std::uint8_t>(c.code)), c.name) << c.table << " code " << c.code;
  }
}

// Every one of the 256 codes is unnamed exactly when it lies in a listed gap.
struct GapCase {
  const char* table;
  Lookup lookup;
  // Both ends count, so a single code is written twice, as in {38, 38}.
  std::vector<CodeRange> gaps;
};

TEST(CodeNames, CodesInTheGapsAndOnlyThoseHaveNoName) {
  const GapCase cases[] = {
      {"format", FormatName, {{0, 0}, {38, 38}, {41, 41}, {45, 126}, {128, 128}, {143, 255}}},
      {"method", MethodName, {{0, 1}, {16, 255}}},
      {"filter",
       FilterName,
       {{15, 16},
        {31, 35},
        {39, 53},
        {55, 69},
        {71, 72},
        {74, 79},
        {82, 127},
        {136, 143},
        {148, 159},
        {164, 175},
        {180, 255}}},
  };
  for (const GapCase& c : cases) {
    // The counter must be wider than a byte: a std::uint8_t would wrap from 255 to 0 and never end
    // the loop.
    for (int code = 0; code < 256; ++code) {
      bool inGap = false;
      // Any matching range sets the flag, so the order of the ranges does not matter. For formats,
      // 126 falls in {45, 126}, while 127 falls in none and needs a name.
      for (const auto& [first, last] : c.gaps) inGap = inGap || (code >= first && code <= last);
      // Comparing the two booleans catches both errors: a name inside a gap and a missing name
      // outside one.
      EXPECT_EQ(c.lookup(static_cast<std::uint8_t>(code)).empty(), inGap)
          << c.table << " code " << code;
    }
  }
}

}  // namespace
}  // namespace kestrune
