#pragma once

// The test vocabulary of loader identification: pure tests over the entry
// point's hex text (entryHex), the whole-file text (fileText) and short texts
// taken from the file. None of them writes anything.

#include <cstddef>
#include <string_view>

namespace kestrune {

// entryHex as a whole matches the signature pattern: "?" takes exactly one
// character, "*" any run (the empty one included), every other character must
// be equal, case included. Anchored at the entry point; a pattern without a
// closing "*" must use up entryHex too.
bool MatchSignature(std::string_view entryHex, std::string_view pattern);

// The first fragment.size() characters of entryHex equal the fragment.
bool HexStartsWith(std::string_view entryHex, std::string_view fragment);

// The fragment occurs anywhere in entryHex, at odd character indices too, so it
// may straddle the digits of two bytes.
bool HexContains(std::string_view entryHex, std::string_view fragment);

// The needle occurs anywhere in fileText, byte for byte: case-sensitive, and a
// zero byte compares like any other. Linear in the file's size.
bool FileContains(std::string_view fileText, std::string_view needle);

// The text reads as a number: cut at its first zero character, blanks trimmed
// at both ends, then an optional sign and decimal digits (at least one) with at
// most one ".". Only "." is a decimal separator, never the user's locale's:
// the same file must give the same report on every machine, and the packer
// writes its version texts with "." whatever the locale.
bool IsNumericText(std::string_view text);

// The 1-based position in fileText of the first "UPX!" that begins at position
// fromPosition or later, the letters U, P and X in either case ("!" has none);
// 0 when there is none.
std::size_t FindMagicIgnoringCase(std::string_view fileText, std::size_t fromPosition);

// Compile-time check of a signature pattern as the tables use it: uppercase hex
// digits, "?" in runs that cover whole bytes, and one "*" as the last character.
consteval bool IsWellFormedSignature(std::string_view pattern) {
  if (pattern.size() < 3 || pattern.back() != '*') return false;
  const std::string_view body = pattern.substr(0, pattern.size() - 1);
  if (body.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < body.size(); i += 2) {
    const char a = body[i];
    const char b = body[i + 1];
    const bool aWild = a == '?';
    const bool bWild = b == '?';
    if (aWild != bWild) return false;  // a "?" run may not split a byte
    if (aWild) continue;
    for (char c : {a, b}) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
  }
  return true;
}

// Compile-time check of a hex fragment: whole bytes of uppercase hex digits.
consteval bool IsWellFormedFragment(std::string_view fragment) {
  if (fragment.empty() || fragment.size() % 2 != 0) return false;
  for (char c : fragment) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace kestrune
