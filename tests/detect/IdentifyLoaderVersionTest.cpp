/*
 * Puts chosen bytes at the entry point of a small PE and checks the label that
 * IdentifyLoaderVersion writes to findings.signatureVersion. Most cases go through LabelFor, which
 * turns hex text into a file, loads it, runs the stage and returns the label. The tests fix four
 * rules: a loader start gives its label, the last matching row wins, a match is tied to the exact
 * entry position, and an empty entry hex gives the empty label.
 */
#include <gtest/gtest.h>

#include <string>

#include "detect/DetectFixture.h"
#include "kestrune/detect/IdentifyLoaderVersion.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::DetectionInput;
using test::EntryPe;

// The label IdentifyLoaderVersion gives a PE with these bytes at its entry point.
std::string LabelFor(const std::string& entryBytes) {
  // EntryPe is called with its defaults, one .text section and nothing elsewhere, so the cases
  // differ only in their entry bytes.
  DetectionInput input(EntryPe(Bytes(entryBytes)));
  // Were the label empty beforehand, a stage that never reset it would still pass the checks that
  // expect "".
  input.run.findings.signatureVersion = "left over";  // the stage starts from the empty label
  IdentifyLoaderVersion(input.run, input.image);
  return input.run.findings.signatureVersion;
}

// Because zeros follow the listed bytes, a case must spell out its bytes up to the last nonzero
// one that its row requires.
struct EntryCase {
  const char* label;  // expected; also names the case
  const char* entry;  // bytes at the entry point; the file holds zeros after them
};

// Each row's loader start, with its free bytes given assorted values.
TEST(IdentifyLoaderVersion, NamesEachRowFromTheLoaderItDescribes) {
  // Free positions hold filler such as A5 00 FF 7E 12 C9 5B E4 08 3C, which shows that the row
  // does not depend on them. In the "0.81 - 0.84" case the bytes A5, 00 and FF stand where a later
  // test has 75, 72 and 75, and both get the same label. The "0.80 - 0.84", first "1.03 - 1.04"
  // and "0.89.6 - 3.x" cases open with 24 filler bytes, so their fixed part starts at 8A 06.
  const EntryCase cases[] = {
      {"0.51",
       "60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 3C A5 00 FF 57 8D B0 D8 01 FF 7E 83 CD FF 31 DB 12 "
       "C9 5B E4 01 DB 75 07 8B 1E 83 EE FC 11 DB 73 0B 8A 06 46 88 07 47 EB EB 90"},
      {"UPX v0.60 - v0.61", "60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 08 3C A5 FF 57 8D B0 E8"},
      {"0.62",
       "60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 00 FF 7E FF 57 66 81 87 12 C9 5B E4 08 3C 8D B0 F0 "
       "01 A5 00 83 CD FF 31 DB 90 90 90 EB 08 90 90 8A 06 46 88 07 47 01 DB 75 07"},
      {"0.70",
       "60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 FF 7E 12 FF 57 66 81 87 C9 5B E4 08 3C A5 8D B0 EC "
       "01 00 FF 83 CD FF 31 DB EB 07 90 8A 06 46 88 07 47 01 DB 75 07"},
      {"0.71 - 0.72",
       "60 E8 00 00 00 00 83 CD FF 31 DB 5E 8D BE FA 7E 12 FF 57 66 81 87 C9 5B E4 08 3C A5 81 C6 "
       "B3 01 00 FF EB 0A 7E 12 C9 5B 8A 06 46 88 07 47 01 DB 75 07"},
      {"0.80 - 0.84",
       "E4 08 3C A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 12 C9 5B E4 08 3C A5 8A 06 46 88 07 47 "
       "01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 00 FF 7E 01 DB 75 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 77 EF 75 09 8B 1E 83 EE FC"},
      {"1.03 - 1.04",
       "12 C9 5B E4 08 3C A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 12 C9 5B E4 8A 06 46 88 07 47 "
       "01 DB 75 07 8B 1E 83 EE FC 11 DB 8A 07 72 EB B8 01 00 00 00 01 DB 75 07 8B 1E 83 EE FC 11 "
       "DB 11 C0 01 DB 73 08 75 3C 8B 1E 83 EE FC"},
      {"0.89.6 - 3.x",
       "A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 8A 06 46 88 07 47 "
       "01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 12 C9 5B 01 DB 75 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 73 E4 75 08 8B 1E 83 EE FC"},
      {"0.89.6 - 3.x (Delphi)",
       "60 BE 3C A5 00 FF 8D BE 7E 12 C9 5B C7 87 E4 08 3C A5 00 FF 7E 12 57 83 CD FF EB 0E C9 5B "
       "E4 08 8A 06 46 88 07 47 01 DB 75 07 8B"},
      {"0.89.6 - 2.9x DLL",
       "80 7C 24 08 01 0F 85 3C A5 00 00 60 BE FF 7E 12 C9 8D BE 5B E4 08 3C 57 83 CD FF"},
      {"0.81 - 0.84",
       "01 DB A5 07 8B 1E 83 EE FC 11 DB 00 ED B8 01 00 00 00 01 DB FF 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 77 EF"},
      {"0.89.6 - 2.0",
       "01 DB 7E 07 8B 1E 83 EE FC 11 DB 12 ED B8 01 00 00 00 01 DB C9 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 73 5B 75"},
      {"1.03 - 1.04",
       "01 DB E4 07 8B 1E 83 EE FC 11 DB 8A 07 08 EB B8 01 00 00 00 01 DB 3C 07 8B 1E 83 EE FC 11 "
       "DB 11 C0 01 DB 73 EF"},
      {"2.9x - 3.x (LZMA)",
       "60 BE A5 00 FF 00 8D BE 7E 12 C9 FF 57 89 E5 8D 9C 24 80 C1 FF FF 31 C0 50 39 DC 75 FB 46 "
       "46 53 68"},
      // The 64-bit loader: every start matches the first of its rows, and the
      // later rows name its LZMA and DLL forms.
      {"3.91 - 4.x (win64)",
       "53 56 57 55 48 8D 35 CA E8 FF FF 48 8D BE DB 3F FF FF 57 31 DB 31 C9 48 83 CD FF E8 50 00 "
       "00 00"},
      {"3.91 - 4.x (win64 LZMA)",
       "53 56 57 55 48 8D 35 4A EB FF FF 48 8D BE DB 3F FF FF 57 B8 06 C5 00 00 50 48 89 E1 48 89 "
       "FA 48 89 F7 BE A3 14 00 00"},
      {"3.91 - 4.x (win64 LZMA)",
       "53 56 57 55 48 8D 35 12 C9 FF FF 48 8D BE 5B E4 FF FF 48 8D 87 08 3C 01 00 FF 30 C7 00 A5 "
       "00 FF 7E 50 57 B8 12 C9 00 00 50 48 89 E1 48 89 FA 48 89 F7"},
      {"3.91 - 4.x (win64 DLL)",
       "48 89 4C 24 08 48 89 54 24 10 4C 89 44 24 18 80 FA 01 0F 85 60 02 00 00 53 56 57 55 48 8D "
       "35 F2 ED FF FF"},
  };
  // The failure message prints the entry bytes because labels repeat: "1.03 - 1.04" and "3.91 -
  // 4.x (win64 LZMA)" each stand for two different starts.
  for (const EntryCase& c : cases) EXPECT_EQ(LabelFor(c.entry), c.label) << c.entry;
}

// A UPX 0.60 start (whose row leaves its later bytes free) followed, 24 bytes
// in, by the body of a later row: both rows match, the later one names it.
TEST(IdentifyLoaderVersion, TheLastMatchingRowWins) {
  // The first 21 bytes are the "UPX v0.60 - v0.61" case from the table above, and 11 22 33 pad
  // them to 24, the offset at which the later rows expect 8A 06. With another length only the 0.60
  // row would match and the test would no longer show which row wins.
  const std::string row2Start =
      "60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 08 3C A5 FF 57 8D B0 E8 11 22 33 ";
  // These are the bodies of the three cases above that open with 24 filler bytes, now without that
  // filler. If the first match won, all three would come out as "UPX v0.60 - v0.61".
  const EntryCase cases[] = {
      {"0.80 - 0.84",
       "8A 06 46 88 07 47 01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 00 FF 7E 01 DB 75 07 8B 1E "
       "83 EE FC 11 DB 11 C0 01 DB 77 EF 75 09 8B 1E 83 EE FC"},
      {"1.03 - 1.04",
       "8A 06 46 88 07 47 01 DB 75 07 8B 1E 83 EE FC 11 DB 8A 07 72 EB B8 01 00 00 00 01 DB 75 07 "
       "8B 1E 83 EE FC 11 DB 11 C0 01 DB 73 08 75 3C 8B 1E 83 EE FC"},
      {"0.89.6 - 3.x",
       "8A 06 46 88 07 47 01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 12 C9 5B 01 DB 75 07 8B 1E "
       "83 EE FC 11 DB 11 C0 01 DB 73 E4 75 08 8B 1E 83 EE FC"},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(LabelFor(row2Start + c.entry), c.label) << c.entry;
}

// A match may not slide along the entry code. The second case shows this for a row with free
// leading bytes too: one extra byte puts 8A 06 at offset 25 instead of 24, and the free part does
// not stretch to absorb it.
TEST(IdentifyLoaderVersion, ALoaderOneByteFurtherOnMatchesNoRow) {
  const EntryCase cases[] = {
      {"0.81 - 0.84",
       "01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 00 00 00 01 DB 75 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 77 EF"},
      {"0.89.6 - 3.x",
       "A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 12 C9 5B E4 08 3C A5 00 FF 7E 8A 06 46 88 07 47 "
       "01 DB 75 07 8B 1E 83 EE FC 11 DB 72 ED B8 01 12 C9 5B 01 DB 75 07 8B 1E 83 EE FC 11 DB 11 "
       "C0 01 DB 73 E4 75 08 8B 1E 83 EE FC"},
      {"2.9x - 3.x (LZMA)",
       "60 BE A5 00 FF 00 8D BE 7E 12 C9 FF 57 89 E5 8D 9C 24 80 C1 FF FF 31 C0 50 39 DC 75 FB 46 "
       "46 53 68"},
  };
  for (const EntryCase& c : cases) {
    // Checking the unshifted bytes first proves that they do match, so the empty label below can
    // only come from the shift.
    EXPECT_EQ(LabelFor(c.entry), c.label) << "in place: " << c.entry;
    // The explicit std::string is needed because two character pointers cannot be joined with +.
    EXPECT_EQ(LabelFor(std::string("90 ") + c.entry), "") << "one byte on: " << c.entry;
  }
}

// LabelFor cannot produce this input, since EntryPe puts the entry point inside its first section.
// Here the section covers 0x1000 to 0x1FFF and both addresses are 0x9000.
TEST(IdentifyLoaderVersion, AnEmptyEntryHexMatchesNoRow) {
  // The entry point and BaseOfCode lie in no section: entryHex stays empty.
  DetectionInput input(test::PeBuilder()
                           .Section(".text", 0x1000, 0x1000, 0x400, 0x200)
                           .EntryPoint(0x9000)
                           .BaseOfCode(0x9000)
                           .Build());
  // These two checks hold the premise: the file is accepted as a PE and still has no entry hex.
  // Without them the test could pass on a file that failed to load.
  ASSERT_FALSE(input.image.notPe);
  ASSERT_TRUE(input.image.entryHex.empty());
  // The stage must clear an old label even when it has no bytes to compare.
  input.run.findings.signatureVersion = "left over";
  IdentifyLoaderVersion(input.run, input.image);
  EXPECT_EQ(input.run.findings.signatureVersion, "");
}

}  // namespace
}  // namespace kestrune
