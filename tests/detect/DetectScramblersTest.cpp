/*
 * Runs DetectScramblers over small PE files built in memory and checks the two things it leaves in
 * run.findings: the scrambler name and the loaderConfirmed flag. A table row pairs one file with
 * the expected result. ExpectDetection loads the file into a DetectionInput, builds a
 * NeedleScanner over the same text and calls the stage. The tables cover files that satisfy a
 * rule, near misses that must leave the name empty, and files on which more than one rule matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/DetectFixture.h"
#include "kestrune/detect/DetectScramblers.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::DetectionInput;
using test::EntryPe;

// Byte runs that the rows pass as `elsewhere`, so they land at 0x300, away from the entry point. A
// row built on one of them passes only if the whole file is searched.
const std::string kB1 = Bytes("E2 FA 61 68");
const std::string kB2 = Bytes("83 EC 04 C7 04 24 00");
const std::string kB3 = Bytes("EB 02 61 E9 61 8D 44 24 80 EB 00 6A 00 39 C4 75 FA 83");
const std::string kB4 = Bytes("E2 FA 94 90 90 90 FF E0 FF");
const std::string kB5 = Bytes("83 EC 44 56 FF 15 24 81 49");
// Entry code for rows whose evidence lies in the section names or elsewhere in the file, so that
// the entry point adds nothing to the result.
const std::string kNop = Bytes("90");

// An empty scramblerName means that no tool may be named. The flag is checked separately because a
// name does not imply it: rows 1 to 9 and 17 expect a name with loaderConfirmed false.
struct RuleCase {
  const char* name;
  std::string file;
  const char* scramblerName;
  bool loaderConfirmed;
};

// The input is declared before the scanner and so outlives it, since the run's text views the
// buffer inside the image. A failed ASSERT leaves only this function, so the caller's loop goes on
// with the next case.
void ExpectDetection(const RuleCase& c) {
  DetectionInput input(c.file);
  // A file that did not load as a PE could also end with an empty name, and the near-miss rows
  // would then pass for the wrong reason.
  ASSERT_FALSE(input.image.notPe) << c.name;
  NeedleScanner needles(input.run.fileText);
  DetectScramblers(input.run, input.image, needles);
  EXPECT_EQ(input.run.findings.scramblerName, c.scramblerName) << c.name;
  EXPECT_EQ(input.run.findings.loaderConfirmed, c.loaderConfirmed) << c.name;
}

// The row names are rule numbers. Rule 22 has two rows with the same digit sequence 01DB078B1E...:
// it starts at character 2 of the entry hex in the first and at character 1 in the second, where
// it straddles the bytes 60 1D B0. Both must match, so the search may not step by whole bytes.
TEST(DetectScramblers, RecognisesEachToolByItsOwnEvidence) {
  const RuleCase cases[] = {
      {"1", EntryPe(Bytes("9C 60 8B 44 24 24 E8 00"), {}, {"splasher"}), "Splasher 1.0 - 3.0",
       false},
      {"2", EntryPe(kNop, {}, {"Inkvizit"}), "UPX Inkvizit", false},
      {"3", EntryPe(kNop, {}, {".SAC200"}), "UPX-modified SAC/uNPACKinG gODS", false},
      {"4", EntryPe(kNop, {}, {".text", ".UPXLock"}), "UPX Lock v1.x", false},
      {"5", EntryPe(kNop, {}, {".text", "rr01", "rr02"}), "HACK-UPX", false},
      {"6", EntryPe(kNop, {}, {"UPXFIX0", "UPXFIX1"}), "UPX FIX 1.0", false},
      {"7", EntryPe(kNop, {}, {"in 2002", "bY ZiRPO"}), "EXE-GRiPER", false},
      {"8", EntryPe(kNop, {}, {"Sec1", "Sec2", "Sec3"}), "Vandrel UPX Protector", false},
      {"9",
       EntryPe(
           Bytes("79 07 0F B7 07 47 50 47 B9 57 48 F2 AE 55 FF 96 84 3C 00 00 09 C0 74 07 89 03 "
                 "83 C3 04 EB D8 FF 96 88 A5 00 00 61 E9 12 34 56 FF")),
       "Modified stub", false},
      {"10", EntryPe(Bytes("60 B8 00 10 40 00"), kB1), "Simple UPX Cryptor", true},
      {"11", EntryPe(kNop, kB2), "UNOPIX 1.10", true},
      {"12", EntryPe(kNop, kB3), "UPXScramb 2.2", true},
      // FEFFFF only from the second digit of AF on.
      {"13", EntryPe(Bytes("66 C7 05 00 10 40 00 00 75 07 E9 AF EF FF F0")), "VisualUPX 0.2", true},
      {"14", EntryPe(kNop, kB4), "AHTeam UPX Mutanter", true},
      {"15", EntryPe(kNop, kB5), "AUS [Advanced UPX Scrambler]", true},
      {"16", EntryPe(Bytes("90 61 BE 00 10 40 00 8D BE 00 F0 FF FF 57 83 CD FF")),
       "UPX-Scrambler RC v1.x", true},
      {"17", EntryPe(Bytes("BE 00 10 40 00 83 C6 01 FF E6 00 00")), "UPXFreak v0.1", false},
      {"18", EntryPe(Bytes("EB 02 8A 06 46 88 07 47 01 DB 75 07 EB EC")), "UPX Protector 1.0x",
       true},
      {"19",
       EntryPe(Bytes("B8 00 10 40 00 EB 01 0F EB 01 0F 5E EB 01 33 D2 EB 01 0F 56 EB 01 0F E8 03")),
       "UPX-ECLiPSE layer", true},
      {"20", EntryPe(Bytes("B8 00 10 40 00 B9 15 00 00 00 80 34 08 55 E2 FA E9 D6 FF FF FF")),
       "UPXShit 0.06", true},
      {"21", EntryPe(Bytes("C8 50 01 00 60 E8 EC 00 00 00 00") + "GetModuleHandle"),
       "Password Protector for the UPX v0.30", true},
      {"22",
       EntryPe(
           Bytes("60 01 DB 07 8B 1E 83 EE FC 11 DB ED B8 01 00 00 00 01 DB 07 8B 1E 83 EE FC 11 "
                 "DB 11 C0 01 DB 73 0B")),
       "Alternative stub", true},
      {"22 at an odd character index",
       EntryPe(
           Bytes("60 1D B0 78 B1 E8 3E EF C1 1D BE DB 80 10 00 00 00 1D B0 78 B1 E8 3E EF C1 1D "
                 "B1 1C 00 1D B7 30 B0")),
       "Alternative stub", true},
  };
  for (const RuleCase& c : cases) ExpectDetection(c);
}

// Most rows take a file that a rule accepts and spoil one condition: a changed or dropped byte, a
// missing section, another letter case, or a UPX text that the rule does not tolerate.
TEST(DetectScramblers, MissingEvidenceNamesNoTool) {
  // These three letters at 0x300 make DetectionInput set hasUpxText. The same section names
  // without them are recognised in the test above.
  const std::string upxText = "UPX";
  const RuleCase cases[] = {
      {"plain PE", EntryPe(Bytes("55 8B EC")), "", false},
      {"splasher section, other entry code",
       EntryPe(Bytes("9C 60 8B 44 24 24 E9"), {}, {"splasher"}), "", false},
      {"splasher with UPX text", EntryPe(Bytes("9C 60 8B 44 24 24 E8"), upxText, {"splasher"}), "",
       false},
      {"Inkvizit with UPX text", EntryPe(kNop, upxText, {"Inkvizit"}), "", false},
      {".SAC200 with UPX text", EntryPe(kNop, upxText, {".SAC200"}), "", false},
      {"rr01 alone", EntryPe(kNop, {}, {".text", "rr01"}), "", false},
      {"Sec1 and Sec2 alone", EntryPe(kNop, {}, {"Sec1", "Sec2"}), "", false},
      {"names shorter than the rule's", EntryPe(kNop, {}, {"Sec", "rr0", "UPXFIX"}), "", false},
      {"section names in small letters", EntryPe(kNop, {}, {"upxfix0", "upxfix1", ".upxlock"}), "",
       false},
      {"B1 without the entry code", EntryPe(Bytes("60 B9"), kB1), "", false},
      {"B2 in a file with UPX!", EntryPe(kNop, kB2 + "UPX!"), "", false},
      {"B2 with 01 for its closing 00", EntryPe(kNop, kB2.substr(0, 6) + Bytes("01")), "", false},
      {"B4 one byte short", EntryPe(kNop, kB4.substr(0, 8)), "", false},
      {"VisualUPX without FEFFFF", EntryPe(Bytes("66 C7 05 00 10 40 00 00 75 07 E9 AF EF")), "",
       false},
  };
  for (const RuleCase& c : cases) ExpectDetection(c);
}

// A later match overwrites the name, but the flag stays once set. With 14 and 17 both matching, 17
// supplies "UPXFreak v0.1" and leaves the true set by 14 in place. Section names are compared by
// their leading characters, so "rr01xyz" counts as "rr01".
TEST(DetectScramblers, TheLastMatchNamesAndAnyMarkedMatchConfirms) {
  const RuleCase cases[] = {
      {"4 and 5: the later rule names it", EntryPe(kNop, {}, {".UPXLock", "rr01", "rr02"}),
       "HACK-UPX", false},
      {"14 and 17: named by 17, confirmed by 14",
       EntryPe(Bytes("BE 00 10 40 00 83 C6 01 FF E6 00 00"), kB4), "UPXFreak v0.1", true},
      {"names that only begin with the rule's", EntryPe(kNop, {}, {"rr01xyz", "rr02.abc"}),
       "HACK-UPX", false},
      {"11 and 15: both confirm", EntryPe(kNop, kB2 + kB5), "AUS [Advanced UPX Scrambler]", true},
  };
  for (const RuleCase& c : cases) ExpectDetection(c);
}

}  // namespace
}  // namespace kestrune
