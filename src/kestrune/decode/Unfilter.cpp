#include "kestrune/decode/Unfilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kestrune/decode/FilterTable.h"

namespace kestrune {
namespace {

// Positions enter the arithmetic modulo 2^32, as the packer computed them.
constexpr std::uint32_t Pos(std::size_t p) {
  return static_cast<std::uint32_t>(p);
}

std::uint32_t Le32(const std::uint8_t* at) {
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

std::uint32_t Be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         at[3];
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

void PutBe32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

template <FilterOpcodes kOpcodes>
constexpr bool IsCallOpcode(std::uint8_t c) {
  if constexpr (kOpcodes == FilterOpcodes::E8) return c == 0xE8;
  if constexpr (kOpcodes == FilterOpcodes::E9) return c == 0xE9;
  return (c & 0xFE) == 0xE8;
}

// 0x11-0x16: every visited opcode's operand is restored, no marker. The last
// opcode position examined is n - 6, so every operand lies inside.
template <bool kSwapped, FilterOpcodes kOpcodes>
void UndoCallTrick(std::uint8_t* b, std::size_t n, std::uint32_t bias) {
  for (std::size_t p = 0; p + 5 < n; ++p) {
    if (!IsCallOpcode<kOpcodes>(b[p])) continue;
    const std::size_t q = p + 1;
    const std::uint32_t v = kSwapped ? Be32(b + q) : Le32(b + q);
    PutLe32(b + q, v - Pos(q) - bias);
    p += 4;
  }
}

// 0x24-0x26, 0x46, 0x49: only operands whose first byte is the marker were
// rewritten; a candidate without it steps one byte, so its operand's bytes
// are opcodes in turn. For 0x49, a 0F that ends a just-restored operand
// (p == last) is no prefix.
template <FilterOpcodes kOpcodes>
void UndoMarkedCallTrick(std::uint8_t* b, std::size_t n, std::uint8_t cto, std::uint32_t bias) {
  const std::uint32_t marker = std::uint32_t{cto} << 24;
  std::size_t p = 0, last = 0;
  // Only a position whose next byte is the marker can hold a rewritten
  // operand: the walk goes from one marker byte to the next, and past a
  // position that holds none by one byte, as the packer's own walk does.
  while (p + 5 < n) {
    const void* found = std::memchr(b + p + 1, cto, n - 4 - (p + 1));
    if (!found) break;
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - b) - 1;
    const std::uint8_t c = b[at];
    bool candidate = IsCallOpcode<kOpcodes>(c);
    if constexpr (kOpcodes == FilterOpcodes::E8E9Jcc) {
      candidate = candidate || ((c & 0xF0) == 0x80 && at != last && b[at - 1] == 0x0F);
    }
    if (candidate) {
      const std::size_t q = at + 1;
      PutLe32(b + q, Be32(b + q) - marker - Pos(q) - bias);
      p = at + 5;
      last = p;
    } else {
      p = at + 1;
    }
  }
}

// 0x50, 0x51, 0x52: every word followed by at least one byte; the word that
// ends exactly at the buffer's end stays as it is.
template <FilterFamily kFamily>
void UndoArm(std::uint8_t* b, std::size_t n, std::uint32_t bias) {
  for (std::size_t p = 0; p + 4 < n; p += 4) {
    const std::uint32_t k = Pos(p / 4) + bias;
    std::uint8_t* w = b + p;
    if constexpr (kFamily == FilterFamily::ArmLe) {
      if ((w[3] & 0x0F) != 0x0B) continue;
      const std::uint32_t v = (w[0] | (std::uint32_t{w[1]} << 8) | (std::uint32_t{w[2]} << 16)) - k;
      w[0] = static_cast<std::uint8_t>(v);
      w[1] = static_cast<std::uint8_t>(v >> 8);
      w[2] = static_cast<std::uint8_t>(v >> 16);
    } else if constexpr (kFamily == FilterFamily::ArmBe) {
      if ((w[0] & 0x0F) != 0x0B) continue;
      const std::uint32_t v = ((std::uint32_t{w[1]} << 16) | (std::uint32_t{w[2]} << 8) | w[3]) - k;
      w[1] = static_cast<std::uint8_t>(v >> 16);
      w[2] = static_cast<std::uint8_t>(v >> 8);
      w[3] = static_cast<std::uint8_t>(v);
    } else {
      if ((w[3] & 0x7C) != 0x14) continue;
      const std::uint32_t v = Le32(w);
      PutLe32(w, (v & 0xFC000000u) | ((v - k) & 0x03FFFFFFu));
    }
  }
}

// 0xD0: words up to the last complete one, but not past 4 MiB; the packer's
// own unpacker examines the word at exactly 0x400000 too.
void UndoPowerPc(std::uint8_t* b, std::size_t n, std::uint8_t cto, std::uint32_t bias) {
  constexpr std::size_t kLastWord = 0x400000;
  const std::size_t last = std::min(n - 4, kLastWord);
  for (std::size_t p = 0; p <= last; p += 4) {
    const std::uint32_t w = Be32(b + p);
    if ((w >> 26) != 18 || ((w >> 22) & 0xF) != cto) continue;
    const std::uint32_t target = w & 0x003FFFFCu;
    PutBe32(b + p, (w & 0xFC000003u) | ((target - Pos(p) - bias) & 0x03FFFFFCu));
  }
}

}  // namespace

bool IsKnownFilter(std::uint8_t id) {
  return FindFilterRow(id) != nullptr;
}

UnfilterStatus Unfilter(std::uint8_t id, std::span<std::uint8_t> buffer, std::uint8_t cto,
                        std::uint32_t bias) {
  if (id == 0) return UnfilterStatus::Done;
  const FilterRow* row = FindFilterRow(id);
  if (row == nullptr) return UnfilterStatus::UnknownFilter;
  const std::size_t n = buffer.size();
  if (n < row->minLength || n > row->maxLength) return UnfilterStatus::LeftAlone;
  std::uint8_t* b = buffer.data();
  // One dispatch per buffer; each loop below is specialised for its filter.
  switch (row->family) {
    case FilterFamily::CallTrick:
    case FilterFamily::SwappedCallTrick: {
      const bool swapped = row->family == FilterFamily::SwappedCallTrick;
      switch (row->opcodes) {
        case FilterOpcodes::E8:
          swapped ? UndoCallTrick<true, FilterOpcodes::E8>(b, n, bias)
                  : UndoCallTrick<false, FilterOpcodes::E8>(b, n, bias);
          break;
        case FilterOpcodes::E9:
          swapped ? UndoCallTrick<true, FilterOpcodes::E9>(b, n, bias)
                  : UndoCallTrick<false, FilterOpcodes::E9>(b, n, bias);
          break;
        default:
          swapped ? UndoCallTrick<true, FilterOpcodes::E8E9>(b, n, bias)
                  : UndoCallTrick<false, FilterOpcodes::E8E9>(b, n, bias);
          break;
      }
      break;
    }
    case FilterFamily::MarkedCallTrick:
      switch (row->opcodes) {
        case FilterOpcodes::E8:
          UndoMarkedCallTrick<FilterOpcodes::E8>(b, n, cto, bias);
          break;
        case FilterOpcodes::E9:
          UndoMarkedCallTrick<FilterOpcodes::E9>(b, n, cto, bias);
          break;
        case FilterOpcodes::E8E9Jcc:
          UndoMarkedCallTrick<FilterOpcodes::E8E9Jcc>(b, n, cto, bias);
          break;
        default:
          UndoMarkedCallTrick<FilterOpcodes::E8E9>(b, n, cto, bias);
          break;
      }
      break;
    case FilterFamily::ArmLe:
      UndoArm<FilterFamily::ArmLe>(b, n, bias);
      break;
    case FilterFamily::ArmBe:
      UndoArm<FilterFamily::ArmBe>(b, n, bias);
      break;
    case FilterFamily::Arm64:
      UndoArm<FilterFamily::Arm64>(b, n, bias);
      break;
    case FilterFamily::PowerPc:
      UndoPowerPc(b, n, cto, bias);
      break;
  }
  return UnfilterStatus::Done;
}

}  // namespace kestrune
