#include "kestrune/detect/SignaturePatterns.h"

#include "kestrune/search/ByteSearch.h"

namespace kestrune {

bool MatchSignature(std::string_view entryHex, std::string_view pattern) {
  // Wildcard matching with one remembered "*": on a mismatch the last "*"
  // takes one more character. In the tables the only "*" closes the pattern,
  // where it simply takes the rest of entryHex.
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t p = 0;
  std::size_t h = 0;
  std::size_t star = kNoStar;
  std::size_t starTaken = 0;
  while (h < entryHex.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starTaken = h;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == entryHex[h])) {
      ++p;
      ++h;
    } else if (star != kNoStar) {
      p = star + 1;
      h = ++starTaken;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HexStartsWith(std::string_view entryHex, std::string_view fragment) {
  return entryHex.starts_with(fragment);
}

bool HexContains(std::string_view entryHex, std::string_view fragment) {
  return entryHex.find(fragment) != std::string_view::npos;
}

bool FileContains(std::string_view fileText, std::string_view needle) {
  // The standard search jumps with memchr from one candidate first byte to the
  // next: on packed and plain binaries it ran several times faster than a
  // Boyer-Moore-Horspool searcher for needles this short. Each candidate costs at
  // most one needle's length, so for the run's short needles the scan stays
  // linear in the file's size.
  return fileText.find(needle) != std::string_view::npos;
}

bool IsNumericText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      if (++points > 1) return false;
    } else {
      return false;
    }
  }
  return digits > 0;
}

std::size_t FindMagicIgnoringCase(std::string_view fileText, std::size_t fromPosition) {
  const std::size_t from = fromPosition == 0 ? 0 : fromPosition - 1;  // 0-based offset
  if (from >= fileText.size() || fileText.size() - from < 4) return 0;
  const std::size_t magic = FindMagic(ByteView(fileText), from);
  if (magic != kNotFound) return magic + 1;
  return 0;
}

}  // namespace kestrune
