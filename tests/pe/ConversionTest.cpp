/*
 * Tests the number conversions behind the decimal and hexadecimal fields. Convert runs decconv or
 * hexconv on a ConversionFields and returns its output text, while HexEight is called directly
 * with numbers.
 */
#include <gtest/gtest.h>

#include "kestrune/pe/Conversion.h"

namespace kestrune {
namespace {

struct ConversionCase {
  const char* input;
  const char* output;
};

std::string Convert(void (*operation)(ConversionFields&), const char* input) {
  ConversionFields fields;
  // Old text, so an empty result proves that the operation cleared the output.
  fields.conversionOutput = "stale";
  fields.conversionInput = input;
  operation(fields);
  return fields.conversionOutput;
}

TEST(Decconv, WritesHexadecimalWithoutLeadingZeros) {
  // Zero loses its only digit as a leading zero. One bad character, as in "12x", empties the whole
  // result.
  const ConversionCase cases[] = {
      {"0", ""},
      {"10", "A"},
      {"15", "F"},
      {"16", "10"},
      {"255", "FF"},
      {"1024", "400"},
      {"4198400", "401000"},
      {"4294967295", "FFFFFFFF"},
      {"4294967296", "100000000"},
      {"", ""},
      {"abc", ""},
      {"12x", ""},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(Convert(decconv, c.input), c.output) << c.input;
}

TEST(Hexconv, WritesDecimalWithOneLeadingZeroBelowTen) {
  // "1.2" gives 1 * 256 + 0 * 16 + 2 = 258.
  const ConversionCase cases[] = {
      {"FFFE1234", "4294840884"},
      {"00401000", "4198400"},
      {"1A", "26"},
      {"00000000", "00"},
      {"5", "05"},
      {"0000000A", "10"},
      {"0000ABCD", "43981"},
      {"0000abcd", "43981"},
      {"FFFFFFFF", "4294967295"},
      {"A1", "161"},
      {"", ""},
      {"1.2", "258"},  // every other character counts as digit 0 but keeps its place
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(Convert(hexconv, c.input), c.output) << c.input;
}

TEST(HexEight, FillsToEightDigitsAndRefusesMore) {
  ConversionFields fields;
  EXPECT_EQ(HexEight(fields, 0), "00000000");
  EXPECT_EQ(HexEight(fields, 0x5000), "00005000");
  EXPECT_EQ(HexEight(fields, 4294967295.0), "FFFFFFFF");
  // 2^32 needs a ninth digit, so there is no value.
  EXPECT_EQ(HexEight(fields, 4294967296.0), std::nullopt);
  // Fields of 2^31 and above are held negative; shown as the bits the file holds.
  EXPECT_EQ(HexEight(fields, -2147483648.0), "80000000");
  // -1 + 2^32 is 4294967295.
  EXPECT_EQ(HexEight(fields, -1), "FFFFFFFF");
}

}  // namespace
}  // namespace kestrune
