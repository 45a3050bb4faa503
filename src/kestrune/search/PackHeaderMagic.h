#pragma once

#include <cstddef>
#include <string_view>

namespace kestrune {

// The pack header magic "UPX!": the letters match in either case, "!" only
// itself. Other bytes are never folded, so 0xD5 is no "u".
inline constexpr std::size_t kMagicLength = 4;

inline bool IsMagicAt(std::string_view text, std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kMagicLength) return false;
  const auto lower = [&](std::size_t i) {
    return static_cast<char>(static_cast<unsigned char>(text[offset + i]) | 0x20);
  };
  return lower(0) == 'u' && lower(1) == 'p' && lower(2) == 'x' && text[offset + 3] == '!';
}

}  // namespace kestrune
