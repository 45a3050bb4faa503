#pragma once

// The method codes of the pack header and of b_info that our decoders take:
// NRV2B, NRV2D and NRV2E with 32-, 8- and 16-bit bit buffers, and LZMA.

#include <cstdint>

namespace kestrune {

inline constexpr std::uint8_t kMethodNrv2b32 = 2;
inline constexpr std::uint8_t kMethodNrv2b8 = 3;
inline constexpr std::uint8_t kMethodNrv2b16 = 4;
inline constexpr std::uint8_t kMethodNrv2d32 = 5;
inline constexpr std::uint8_t kMethodNrv2d8 = 6;
inline constexpr std::uint8_t kMethodNrv2d16 = 7;
inline constexpr std::uint8_t kMethodNrv2e32 = 8;
inline constexpr std::uint8_t kMethodNrv2e8 = 9;
inline constexpr std::uint8_t kMethodNrv2e16 = 10;
inline constexpr std::uint8_t kMethodLzma = 14;

// 2..10 and 14.
constexpr bool IsKnownMethod(std::uint8_t method) {
  return (method >= kMethodNrv2b32 && method <= kMethodNrv2e16) || method == kMethodLzma;
}

}  // namespace kestrune
