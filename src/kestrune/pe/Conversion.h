#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// The two text fields through which decconv and hexconv take and return texts.
struct ConversionFields {
  std::string conversionInput;
  std::string conversionOutput;
};

// Decimal text in conversionInput -> uppercase hexadecimal without leading
// zeros in conversionOutput (0 and non-numbers give the empty text).
void decconv(ConversionFields& fields);
// Hexadecimal text in conversionInput -> decimal text in conversionOutput; a
// value below 10 keeps one leading 0 ("05"); other characters count as digit 0.
void hexconv(ConversionFields& fields);

// Convenience for the image report: a whole number through decconv, filled on
// the left with "0" to eight digits; none when it needs more than eight.
// Negative values are shown modulo 2^32.
std::optional<std::string> HexEight(ConversionFields& fields, double value);
// Whether HexEight has a text for the value.
bool FitsHexEight(double value);

// An address of a 64-bit image as sixteen uppercase hexadecimal digits.
// Exact integer arithmetic: decconv's doubles hold only 53 bits.
std::string HexSixteen(std::uint64_t value);

}  // namespace kestrune
