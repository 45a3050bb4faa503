/*
 * Converts whole numbers to hexadecimal text and back, by repeated division and digit weights held
 * in doubles. decconv and hexconv read one field of a shared ConversionFields and overwrite the
 * other, so a result must be copied before the next conversion. HexEight prints its value as
 * decimal text, runs it through decconv and pads the answer, while HexSixteen uses integers alone
 * and no shared field.
 */
#include "kestrune/pe/Conversion.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace kestrune {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Plain decimal text: optional sign, digits, at most one "."; whole text.
std::optional<double> ReadDecimal(const std::string& text) {
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

void decconv(ConversionFields& fields) {
  fields.conversionOutput.clear();
  const std::string input = Upper(fields.conversionInput);
  if (input.empty()) return;
  const std::optional<double> read = ReadDecimal(input);
  // Callers pass whole numbers from 0 to 2^32 - 1; a negative, fractional or
  // unreadable input is no number this conversion can write.
  if (!read || *read < 0 || std::floor(*read) != *read) return;
  double x = *read;
  std::string out;
  double q = 0;
  for (;;) {
    q = std::trunc(x / 16);
    const int r = static_cast<int>(x - 16 * q);
    out.insert(out.begin(), "0123456789ABCDEF"[r]);
    // A quotient below 10 is itself the leading digit; 10 to 15 needs another round so that the
    // table writes it as a letter.
    if (q < 10) break;
    x = q;
  }
  out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(q)));
  // For 255 the rounds give "FF" and the last quotient 0 makes it "0FF", cut to "FF" here; for 0
  // the text is all zeros and the output stays empty.
  const auto first = out.find_first_not_of('0');
  fields.conversionOutput = first == std::string::npos ? std::string() : out.substr(first);
}

void hexconv(ConversionFields& fields) {
  fields.conversionOutput.clear();
  const std::string input = Upper(fields.conversionInput);
  if (input.empty()) return;
  double value = 0;
  double weight = 1;
  // Walks from the last digit up: "1F" adds 15 * 1, then 1 * 16, giving 31.
  for (auto it = input.rbegin(); it != input.rend(); ++it, weight *= 16) {
    const char c = *it;
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    value += digit * weight;
  }
  std::string out;
  double q = value;
  for (;;) {
    const double next = std::floor(q / 10);
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(q - 10 * next)));
    q = next;
    if (q < 10) break;
  }
  out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(q)));
  fields.conversionOutput = out;
}

bool FitsHexEight(double value) {
  return value < 4294967296.0;
}

std::optional<std::string> HexEight(ConversionFields& fields, double value) {
  if (!FitsHexEight(value)) return std::nullopt;
  // A negative value comes only from header fields of 2^31 and above, which
  // are held signed; it is shown as the 32 bits the file holds.
  if (value < 0) value -= 4294967296.0 * std::floor(value / 4294967296.0);
  char decimal[64];
  const auto [end, error] =
      std::to_chars(decimal, decimal + sizeof decimal, value, std::chars_format::fixed, 0);
  if (error != std::errc()) return std::nullopt;
  fields.conversionInput.assign(decimal, end);
  decconv(fields);
  const std::string& hex = fields.conversionOutput;
  // Zero comes back from decconv as empty text and so becomes eight zeros; 4096 comes back as
  // "1000" and gets four.
  return std::string(8 - hex.size(), '0') + hex;
}

std::string HexSixteen(std::uint64_t value) {
  std::string hex(16, '0');
  for (auto digit = hex.rbegin(); digit != hex.rend(); ++digit, value >>= 4) {
    *digit = "0123456789ABCDEF"[value & 0x0F];
  }
  return hex;
}

}  // namespace kestrune
