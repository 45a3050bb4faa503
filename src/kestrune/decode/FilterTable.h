#pragma once

// The branch filters an ELF or PE packer applies before compressing, one row
// per filter id. Any other id in a b_info or a PE pack header is damage (the
// packer's other filters belong to 16-bit and DOS formats, or are never
// chosen for these).

#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

namespace kestrune {

enum class FilterFamily : std::uint8_t {
  CallTrick,         // every visited rel32 became LE32(displacement + position + bias)
  SwappedCallTrick,  // the same value stored big-endian
  MarkedCallTrick,   // in-buffer targets only, big-endian, top byte = the marker cto
  ArmLe,             // BL imm24 of little-endian ARM words
  ArmBe,             // BL imm24 of big-endian ARM words
  Arm64,             // B and BL imm26
  PowerPc,           // b, ba, bl, bla of big-endian words, marker in bits 22-25
};

enum class FilterOpcodes : std::uint8_t {
  Words,    // the word families test every 4-byte word
  E8,       // call rel32
  E9,       // jmp rel32
  E8E9,     // either
  E8E9Jcc,  // either, and the rel32 of 0F 80..8F conditional jumps
};

// No upper bound on the buffer's length.
inline constexpr std::uint64_t kNoMaxLength = std::numeric_limits<std::uint64_t>::max();

struct FilterRow {
  std::uint8_t id;
  std::string_view name;
  FilterFamily family;
  FilterOpcodes opcodes;
  std::uint64_t minLength;  // inclusive; shorter buffers are left unfiltered
  std::uint64_t maxLength;  // inclusive; longer buffers are left unfiltered
};

inline constexpr FilterRow kFilterRows[] = {
    {0x11, "call-e8", FilterFamily::CallTrick, FilterOpcodes::E8, 6, kNoMaxLength},
    {0x12, "call-e9", FilterFamily::CallTrick, FilterOpcodes::E9, 6, kNoMaxLength},
    {0x13, "call-e8e9", FilterFamily::CallTrick, FilterOpcodes::E8E9, 6, kNoMaxLength},
    {0x14, "call-e8-swapped", FilterFamily::SwappedCallTrick, FilterOpcodes::E8, 6, kNoMaxLength},
    {0x15, "call-e9-swapped", FilterFamily::SwappedCallTrick, FilterOpcodes::E9, 6, kNoMaxLength},
    {0x16, "call-e8e9-swapped", FilterFamily::SwappedCallTrick, FilterOpcodes::E8E9, 6,
     kNoMaxLength},
    {0x24, "marked-e8", FilterFamily::MarkedCallTrick, FilterOpcodes::E8, 6, 0xFFFFFF},
    {0x25, "marked-e9", FilterFamily::MarkedCallTrick, FilterOpcodes::E9, 6, 0xFFFFFF},
    {0x26, "marked-e8e9", FilterFamily::MarkedCallTrick, FilterOpcodes::E8E9, 6, 0xFFFFFF},
    // Written by a different packer routine than 0x26, undone the same way.
    {0x46, "marked-e8e9-k", FilterFamily::MarkedCallTrick, FilterOpcodes::E8E9, 6, 0xFFFFFF},
    {0x49, "marked-e8e9-jcc", FilterFamily::MarkedCallTrick, FilterOpcodes::E8E9Jcc, 6, 0xFFFFFF},
    {0x50, "arm-bl-le", FilterFamily::ArmLe, FilterOpcodes::Words, 8, 0x1FFFFFF},
    {0x51, "arm-bl-be", FilterFamily::ArmBe, FilterOpcodes::Words, 8, 0x1FFFFFF},
    {0x52, "arm64-b-bl", FilterFamily::Arm64, FilterOpcodes::Words, 8, 0x3FFFFFF},
    // Only the first 4 MiB are filtered, whatever the length.
    {0xD0, "ppc-branch", FilterFamily::PowerPc, FilterOpcodes::Words, 8, kNoMaxLength},
};

static_assert(std::size(kFilterRows) == 15);

constexpr bool FilterRowsWellFormed() {
  for (std::size_t i = 0; i < std::size(kFilterRows); ++i) {
    const FilterRow& row = kFilterRows[i];
    if (row.id == 0 || row.minLength < 6 || row.minLength > row.maxLength) return false;
    if (i > 0 && kFilterRows[i - 1].id >= row.id) return false;
    const bool words = row.family == FilterFamily::ArmLe || row.family == FilterFamily::ArmBe ||
                       row.family == FilterFamily::Arm64 || row.family == FilterFamily::PowerPc;
    if (words != (row.opcodes == FilterOpcodes::Words)) return false;
  }
  return true;
}
// Ids ascending (so each has one row), 0 absent, ranges ordered, opcodes only
// for the x86 families.
static_assert(FilterRowsWellFormed());

// The row of `id`, or nullptr when no ELF or PE packer applies it.
constexpr const FilterRow* FindFilterRow(std::uint8_t id) {
  for (const FilterRow& row : kFilterRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace kestrune
