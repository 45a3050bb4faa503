#include "kestrune/packheader/LocatePackHeader.h"

#include "kestrune/search/ByteSearch.h"
#include "kestrune/search/PackHeaderMagic.h"

namespace kestrune {
namespace {

constexpr int kNoPrefix = -1;
// In the order the search prefers them: 0x00 before the magic, 0xFF, none.
constexpr int kPatterns[] = {0x00, 0xFF, kNoPrefix};

// The first offset p >= start at which the pattern stands: the prefix byte
// at p and the magic at p + 1, or, without prefix, the magic at p. One scan
// over [start, p] that tests the prefix together with the magic.
std::optional<std::size_t> ScanPattern(std::string_view text, int prefix, std::size_t start) {
  const std::size_t magicAt = prefix < 0 ? 0 : 1;  // the magic's offset in the pattern
  if (start > text.size()) return std::nullopt;
  const std::size_t m = FindMagic(ByteView(text), start + magicAt, prefix);
  if (m == kNotFound) return std::nullopt;
  return m - magicAt;
}

}  // namespace

std::optional<std::size_t> LocatePackHeader(std::string_view fileText, std::size_t start) {
  for (const int prefix : kPatterns) {
    if (const auto p = ScanPattern(fileText, prefix, start)) {
      // The bare magic at the very start of the file is no pack header.
      if (prefix == kNoPrefix && *p == 0) return std::nullopt;
      return prefix == kNoPrefix ? *p : *p + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> LocateAcceptedPackHeader(std::string_view fileText, std::uint8_t lowest,
                                                    std::uint8_t highest) {
  // After a candidate of one pattern is rejected, the earlier patterns have
  // no occurrence past it either (they had none past an earlier start), so
  // the search goes on with the same pattern from the byte after it; when
  // that pattern has no further candidate, the next pattern starts there.
  // The three patterns are searched together.
  const std::size_t m = FindPackHeaderMagic(ByteView(fileText), lowest, highest);
  if (m == kNotFound) return std::nullopt;
  return m;
}

}  // namespace kestrune
