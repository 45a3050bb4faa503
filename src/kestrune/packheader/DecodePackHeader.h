#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"

namespace kestrune {

// The bytes of a candidate read by the stage: from the magic's first byte on,
// at most this many (fewer when the file ends sooner).
inline constexpr std::size_t kHeaderWindowLength = 255;

// Field offsets from the magic's first byte.
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kFormatOffset = 5;
inline constexpr std::size_t kMethodOffset = 6;
inline constexpr std::size_t kLevelOffset = 7;
inline constexpr std::size_t kOriginalSizeOffset = 24;
inline constexpr std::size_t kFilterOffset = 28;

// The largest original size believed; anything above it is taken as the other
// byte order or as no size at all.
inline constexpr std::int32_t kMaxOriginalSize = 29'999'999;

// Reads level, format, method, filter and the original size of an accepted
// candidate from its headerWindow, and names the three codes. A field whose
// bytes lie past the end of the file is absent: its value stays 0 and its
// name "", so a header cut off by the end of the file reports what it holds.
void DecodePackHeader(ByteView headerWindow, PackHeader& header);

// The original size from the four bytes at offset 24 (b0 first in the file):
// little-endian when that lies in 0..kMaxOriginalSize, else big-endian when
// that does, else 0.
std::int32_t OriginalSizeFromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                   std::uint8_t b3);

}  // namespace kestrune
