#include "kestrune/packheader/DecodePackHeader.h"

#include "kestrune/packheader/CodeNames.h"

namespace kestrune {
namespace {

bool InSizeRange(std::uint32_t word) {
  // Two's complement: a word with its top bit set is negative, so below 0.
  return word <= static_cast<std::uint32_t>(kMaxOriginalSize);
}

// Formats whose header carries no original size.
bool HasNoOriginalSize(std::uint8_t format) {
  return format >= 1 && format <= 3;
}

}  // namespace

std::int32_t OriginalSizeFromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                   std::uint8_t b3) {
  const std::uint32_t little =
      b0 | (std::uint32_t{b1} << 8) | (std::uint32_t{b2} << 16) | (std::uint32_t{b3} << 24);
  if (InSizeRange(little)) return static_cast<std::int32_t>(little);
  const std::uint32_t big =
      b3 | (std::uint32_t{b2} << 8) | (std::uint32_t{b1} << 16) | (std::uint32_t{b0} << 24);
  if (InSizeRange(big)) return static_cast<std::int32_t>(big);
  return 0;
}

void DecodePackHeader(ByteView headerWindow, PackHeader& header) {
  header.level = headerWindow.Read8(kLevelOffset).value_or(0);
  if (const auto format = headerWindow.Read8(kFormatOffset)) {
    header.format = *format;
    header.fileTypeName = FormatName(*format);
  }
  if (const auto method = headerWindow.Read8(kMethodOffset)) {
    header.method = *method;
    header.methodName = MethodName(*method);
  }
  if (const auto filter = headerWindow.Read8(kFilterOffset)) {
    header.filter = *filter;
    header.filterName = FilterName(*filter);
  }
  if (HasNoOriginalSize(header.format)) return;
  // The size is absent unless all four of its bytes are in the file.
  if (const auto word = headerWindow.Read32(kOriginalSizeOffset)) {
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(*word >> (8 * i)); };
    header.originalSize = OriginalSizeFromBytes(byte(0), byte(1), byte(2), byte(3));
  }
}

}  // namespace kestrune
