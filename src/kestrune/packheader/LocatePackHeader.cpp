#include "kestrune/packheader/LocatePackHeader.h"

#include "kestrune/base/ByteSearch.h"

namespace kestrune {
namespace {

// The first offset p >= start at which the pattern stands: the prefix byte at
// p and the magic at p + 1, or, without prefix, the magic at p. One scan over
// [start, p] that tests the prefix together with the magic.
std::optional<std::size_t> ScanPattern(std::string_view text, int prefix, std::size_t start) {
  const std::size_t magicAt = prefix < 0 ? 0 : 1;  // the magic's offset in the pattern
  if (start > text.size()) return std::nullopt;
  const ByteView bytes(text);
  const std::size_t m = FindMagic(bytes, start + magicAt, prefix);
  if (m == kNotFound) return std::nullopt;
  return m - magicAt;
}

}  // namespace

std::optional<std::size_t> PackHeaderLocator::NextOccurrence(Pattern& pattern,
                                                             std::size_t start) const {
  // A kept answer still holds when it lies at or after the new start, or when
  // there was no occurrence at all from an earlier start.
  if (!pattern.searched || (pattern.next && *pattern.next < start)) {
    pattern.next = ScanPattern(text_, pattern.prefix, start);
    pattern.searched = true;
  }
  return pattern.next;
}

std::optional<std::size_t> PackHeaderLocator::Locate(std::size_t start) {
  if (const auto p = NextOccurrence(zeroPrefixed_, start)) return *p + 1;
  if (const auto p = NextOccurrence(ffPrefixed_, start)) return *p + 1;
  if (const auto p = NextOccurrence(bare_, start)) {
    if (*p == 0) return std::nullopt;
    return *p;
  }
  return std::nullopt;
}

std::optional<std::size_t> LocatePackHeader(std::string_view fileText, std::size_t start) {
  return PackHeaderLocator(fileText).Locate(start);
}

}  // namespace kestrune
