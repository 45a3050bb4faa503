/*
 * Checks the text comparisons behind the identification stages by calling them directly on
 * literals, with no image or run state. MatchSignature, HexStartsWith and HexContains work on hex
 * text, two characters to a byte, while FileContains and FindMagicIgnoringCase search raw file
 * text. IsNumericText judges whether a short text is a number. Letter case counts in the hex and
 * file comparisons but not in the magic search.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kestrune/detect/SignaturePatterns.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using namespace std::string_view_literals;

// In a pattern, ? takes exactly one character, * takes a run of any length including none, and
// other characters must be equal. A pattern that does not end in * must use up the whole text.
struct MatchCase {
  const char* name;
  std::string entryHex;
  std::string pattern;
  bool matches;
};

TEST(MatchSignature, AnchorsAtTheEntryPointWithByteWildcards) {
  const std::string fixed = "8A064688074701DB7507";
  // A byte is two hex characters, so 48 question marks skip 24 bytes. With 50 characters in front,
  // the question marks take 48 of them, and the 8 that opens the fixed part meets a 1, so the
  // match fails.
  const std::string fixedAfter24Bytes = std::string(48, '?') + fixed + "*";
  const MatchCase cases[] = {
      {"closing star takes the rest", "60E8AABBCC", "60E8*", true},
      {"closing star takes nothing", "60E8", "60E8*", true},
      {"without a star the text must be used up", "60E8AA", "60E8", false},
      {"without a star an equal text matches", "60E8", "60E8", true},
      {"fixed bytes only from the second byte on", "AA60E8BB", "60E8*", false},
      {"?? takes one byte of any value", "60FFE8", "60??E8*", true},
      {"?? needs a byte to take", "60", "60??*", false},
      {"pattern longer than entryHex", "60E8", "60E8000000*", false},
      {"digits compare case-sensitively", "60e8", "60E8*", false},
      {"empty entryHex", "", "60E8*", false},
      {"48 free characters put the fixed bytes 24 bytes in", std::string(48, '1') + fixed + "00",
       fixedAfter24Bytes, true},
      {"the fixed part one byte later does not match", std::string(50, '1') + fixed + "00",
       fixedAfter24Bytes, false},
      {"a star inside the pattern takes any run", "60AABBE8", "60*E8", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchSignature(c.entryHex, c.pattern), c.matches) << c.name;
  }
}

// Shared by the HexStartsWith and HexContains tests. The views point at string literals, which
// live as long as the program.
struct FragmentCase {
  const char* name;
  std::string_view entryHex;
  std::string_view fragment;
  bool result;
};

// A text shorter than the fragment must be refused, even when it agrees as far as it goes, as "60"
// does with "60B8".
TEST(HexStartsWith, ComparesTheLeadingCharactersExactly) {
  const FragmentCase cases[] = {
      {"prefix", "60B8AABB", "60B8", true},
      {"whole text", "60B8", "60B8", true},
      {"entryHex shorter than the fragment", "60", "60B8", false},
      {"empty entryHex", "", "60", false},
      {"fragment further in", "AA60B8", "60B8", false},
      {"lower-case digits differ", "60b8", "60B8", false},
  };
  for (const FragmentCase& c : cases) {
    EXPECT_EQ(HexStartsWith(c.entryHex, c.fragment), c.result) << c.name;
  }
}

// The match position is counted in characters, not bytes. In "00AFEFFFF0" the fragment FEFFFF
// starts at index 3, the second digit of AF, and a search stepping two characters at a time would
// miss it.
TEST(HexContains, FindsFragmentsAtOddCharacterIndicesToo) {
  const FragmentCase cases[] = {
      // The bytes AF EF FF F0 hold FEFFFF from their second digit on.
      {"odd index, straddling bytes", "00AFEFFFF0", "FEFFFF", true},
      {"even index", "0000FEFFFF00", "FEFFFF", true},
      {"at the very end", "0000007507E9", "007507E9", true},
      {"cut short by the end", "0000007507E", "007507E9", false},
      {"empty entryHex", "", "FE", false},
      {"lower-case digits differ", "00afefff", "FEFF", false},
  };
  for (const FragmentCase& c : cases) {
    EXPECT_EQ(HexContains(c.entryHex, c.fragment), c.result) << c.name;
  }
}

// Both texts are std::string because they may contain zero bytes, at which a plain C string would
// end.
struct FileCase {
  const char* name;
  std::string fileText;
  std::string needle;
  bool found;
};

TEST(FileContains, IsByteExactWithZeroBytesIncluded) {
  using test::Bytes;
  // The needle ends in 00. If its length were taken up to the first zero byte, six bytes would
  // remain and the row whose file ends in 01 would wrongly be found.
  const std::string b2 = Bytes("83 EC 04 C7 04 24 00");
  // Here the 00 is the 16th of 23 bytes, so the seven bytes after it must be compared as well.
  const std::string s2 =
      Bytes("58 50 54 50 53 57 FF D5 58 61 8D 44 24 80 6A 00 39 C4 75 FA 83 EC 80");
  const FileCase cases[] = {
      {"sequence ending in 00 inside binary data", Bytes("00 FF") + b2 + Bytes("00 00"), b2, true},
      {"sequence with 00 inside it", Bytes("90 90") + s2 + Bytes("CC"), s2, true},
      {"00 in the needle is not a wildcard", Bytes("83 EC 04 C7 04 24 01"), b2, false},
      {"needle at the very start", b2 + "tail", b2, true},
      {"needle at the very end", "head" + b2, b2, true},
      {"needle cut short by the end of the file", "head" + b2.substr(0, 6), b2, false},
      {"text in small letters is not the text", "xxupx0xx", "UPX0", false},
      {"text in capitals", "xxUPX0xx", "UPX0", true},
      {"needle longer than the file", "UPX", "UPX0", false},
      {"empty file", "", "UPX0", false},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(FileContains(c.fileText, c.needle), c.found) << c.name;
  }
}

// The rows use sv literals because these keep embedded and trailing zero characters: "1.2\0"sv is
// four characters long.
struct NumericCase {
  std::string_view text;
  bool numeric;
};

// At least one digit is required, so "1." and ".25" pass while "." and "-." do not. Blanks may
// surround the number but not split it. One literal is written in two pieces because "\0123" would
// be read as the octal escape \012 followed by 3.
TEST(IsNumericText, ReadsSignedDecimalsCutAtTheFirstZeroCharacter) {
  const NumericCase cases[] = {
      {"1.25"sv, true},
      {"3.01"sv, true},
      {".25"sv, true},
      {"1.2\0"sv, true},
      {".03\0"sv, true},
      {"12\0x"sv, true},  // what follows the zero character is ignored
      {"\0\0\0\0"sv, false},
      {"\0"
       "123"sv,
       false},
      {"x.yz"sv, false},
      {"    "sv, false},
      {""sv, false},
      {" 1.2"sv, true},
      {"12  "sv, true},
      {"-1.5"sv, true},
      {"+3"sv, true},
      {"1."sv, true},
      {"."sv, false},
      {"-"sv, false},
      {"-."sv, false},
      {"1.2.3"sv, false},
      {"1 2"sv, false},
      {"- 1"sv, false},
      {"1,25"sv, false},  // "." is the only decimal separator, whatever the locale
      {"1e5"sv, false},
      {"&H10"sv, false},
      {"1.2x"sv, false},
  };
  for (const NumericCase& c : cases) {
    // The size is printed because zero characters in the text may not show up in the message.
    EXPECT_EQ(IsNumericText(c.text), c.numeric)
        << "text of " << c.text.size() << " characters: \"" << std::string(c.text) << "\"";
  }
}

// Positions count from 1, which leaves 0 free to mean that no magic was found.
struct MagicCase {
  const char* name;
  std::string_view fileText;
  std::size_t fromPosition;
  std::size_t position;
};

// The magic must begin at or after fromPosition. In "abcUPX!" it begins at character 4, so a
// search from 5 gives 0 although its tail lies in range. In "UPX!abcdUPX!" the same search passes
// over the first magic and gives 9.
TEST(FindMagicIgnoringCase, GivesTheFirstMagicFromThePositionOnInEitherCase) {
  const MagicCase cases[] = {
      {"magic at character 5", "abcdUPX!", 5, 5},
      {"magic at character 4 is before the search", "abcUPX!", 5, 0},
      {"only the first counts", "abcdUPX!efghUPX!", 5, 5},
      {"an earlier magic is skipped", "UPX!abcdUPX!", 5, 9},
      {"small letters", "abcdupx!", 5, 5},
      {"mixed case", "abcduPx!", 5, 5},
      {"the ! has no other case", "abcdUPX1", 5, 0},
      {"cut short by the end", "abcdUPX", 5, 0},
      {"from the first character", "UPX!", 1, 1},
      {"start past the end", "abcdUPX!", 9, 0},
      {"empty text", "", 5, 0},
  };
  for (const MagicCase& c : cases) {
    EXPECT_EQ(FindMagicIgnoringCase(c.fileText, c.fromPosition), c.position) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
