#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// The header versions a candidate must carry to be accepted as a pack header.
inline constexpr std::uint8_t kMinPackHeaderVersion = 1;
inline constexpr std::uint8_t kMaxPackHeaderVersion = 18;

// The UPX pack header found in the file; version 0 means none was found.
struct PackHeader {
  std::uint8_t version = 0;
  std::uint8_t format = 0;
  std::uint8_t method = 0;
  std::uint8_t level = 0;
  std::uint8_t filter = 0;
  std::int32_t originalSize = 0;  // 0 = unknown or not read
  std::string fileTypeName;
  std::string methodName;
  std::string filterName;
};

}  // namespace kestrune
