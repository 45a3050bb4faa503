/*
 * Makes bytes from a file fit to print, one byte at a time, either as readable text or as
 * hexadecimal digits.
 */
#include "kestrune/base/LogText.h"

namespace kestrune {

std::string LogTextFromFileBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // 0x80 to 0x9F are control characters in Latin-1 too.
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
      out.push_back('.');
    } else if (b < 0x80) {
      out.push_back(c);
    } else {
      // From 0xA0 up a byte becomes two: 0xE9 gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string HexBytesText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace kestrune
