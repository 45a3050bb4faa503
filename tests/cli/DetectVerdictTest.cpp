// The loader verdict as users see it: one whole run per way the verdict can
// be reached, through `kestrune --no-timestamps`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/DetectFixture.h"
#include "support/Cli.h"
#include "support/PeBuilder.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::EntryPe;

// Builds small files in memory from entry code, body bytes and section names, runs the program on
// each and checks the verdict line. RunCase holds the checks shared by the found and not-found
// tables; the tests themselves check what may stand between the verdict and " Done". The cases
// differ in one ingredient at a time where possible, so a failing name points to the rule that
// changed.
const std::string kS1 = Bytes("83 EE FC 11 DB");
// Brings up the AUS line and is enough for a found verdict, but only within a PE: after plain text
// the same bytes give " UPX loader not found".
const std::string kB5 = Bytes("83 EC 44 56 FF 15 24 81 49");
// Enough for a found verdict by itself, without section names or loader bytes.
const std::string kBannerTexts = "Copyright (C) 1996-UPX!Quarin Tebbet $";
// A UPX 2.9x LZMA loader start: it names a release range but holds neither
// of the loader sequences the verdict looks for.
const std::string kLzmaEntry = Bytes(
    "60 BE A5 00 FF 00 8D BE 7E 12 C9 FF 57 89 E5 8D 9C 24 80 C1 FF FF 31 C0 50 39 DC 75 FB 46 46 "
    "53 68");
// Paired with kEntryE9 below: around the same body, this entry gives the verdict without a suffix
// and the other adds "(Heuristic)".
const std::string kEntry60 = Bytes("60 BE 00 10 40 00");
const std::string kEntryE9 = Bytes("E9 00 10 00 00");

const std::vector<std::string> kUpxSections = {"UPX0", "UPX1"};

// The verdict is compared as a whole line, leading space and suffixes included. An empty
// scramblerLine demands that no tool is named.
struct CliCase {
  const char* name;
  std::string file;
  std::string verdict;
  std::string scramblerLine;  // the line right after the verdict, when a tool is named
};

// The index goes into the file name. The found cases count from 0 and the others from 100, so the
// two tables never share a file.
std::vector<std::string> RunCase(const CliCase& c, int index) {
  const std::string fileName = "verdict-" + std::to_string(index) + ".exe";
  const std::vector<std::string> lines = test::CliReportLines(test::WriteFile(fileName, c.file));
  EXPECT_GE(lines.size(), 3u) << c.name;
  // Returns before lines[1] could be read past the end. ASSERT_GE would not compile here, as it
  // needs a function that returns void.
  if (lines.size() < 3) return lines;
  EXPECT_EQ(lines.front(), " Open file: " + fileName) << c.name;
  EXPECT_EQ(lines[1], c.verdict) << c.name;
  EXPECT_EQ(lines.back(), " Done") << c.name;
  return lines;
}

TEST(DetectVerdictCli, EveryWayToAFoundLoaderLetsTheReportGoOn) {
  const CliCase cases[] = {
      {"texts and loader code, entry 60", EntryPe(kEntry60, kS1, kUpxSections), " UPX loader found",
       ""},
      {"texts and loader code, entry E9", EntryPe(kEntryE9, kS1, kUpxSections),
       " UPX loader found (Heuristic)", ""},
      {"banner texts, entry 60", EntryPe(kEntry60, kBannerTexts), " UPX loader found", ""},
      {"banner texts, entry E9", EntryPe(kEntryE9, kBannerTexts), " UPX loader found (Heuristic)",
       ""},
      {"confirming scrambler and magic, entry 60", EntryPe(kEntry60, kB5 + "UPX!"),
       " UPX loader found", " AUS [Advanced UPX Scrambler] found"},
      {"confirming scrambler and magic, entry E9", EntryPe(kEntryE9, kB5 + "UPX!"),
       " UPX loader found (Heuristic)", " AUS [Advanced UPX Scrambler] found"},
      {"confirming scrambler without magic, entry 60", EntryPe(kEntry60, kB5),
       " UPX loader found (Modified)", " AUS [Advanced UPX Scrambler] found"},
      {"confirming scrambler without magic, entry E9", EntryPe(kEntryE9, kB5),
       " UPX loader found (Modified) (Heuristic)", " AUS [Advanced UPX Scrambler] found"},
      {"named scrambler beside the loader's texts and code",
       EntryPe(kEntry60, kS1, {"UPX0", "UPX1", ".UPXLock"}), " UPX loader found (Modified)",
       " UPX Lock v1.x found"},
      {"version before the magic, entry E9", EntryPe(kEntryE9, "1.25UPX!"), " UPX loader found",
       ""},
      {"magic without version, signature label", EntryPe(kLzmaEntry, "abcdUPX!"),
       " UPX loader found (Heuristic)", ""},
      {"magic without version, not a PE", "This is no PE: abcdUPX!", " UPX loader found", ""},
      {"signature label alone", EntryPe(kLzmaEntry), " UPX loader found (Heuristic)", ""},
  };
  int index = 0;
  for (const CliCase& c : cases) {
    const std::vector<std::string> lines = RunCase(c, index++);
    // RunCase has already recorded the failure; the line checks below need a third line.
    if (lines.size() < 3) continue;
    if (!c.scramblerLine.empty()) {
      EXPECT_EQ(lines[2], c.scramblerLine) << c.name;
    } else {
      // Starts after the verdict, because " UPX loader found" itself ends with " found".
      for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].ends_with(" found")) << c.name << ": no tool named, yet " << lines[i];
      }
    }
  }
}

// The tool's name comes after the pack header's entries and before the
// loader version.
TEST(DetectVerdictCli, TheScramblerLineFollowsThePackHeaderReport) {
  // The length is given because of the NUL inside: 4 characters, the NUL and 4 more make 9.
  // Without it the string would stop after "1.24".
  const std::string header = std::string("1.24\0UPX!", 9) + Bytes("0D 09 08 09");
  const std::vector<std::string> lines =
      test::CliReportLines(test::WriteFile("verdict-order.exe", EntryPe(kEntry60, kB5 + header)));
  // Gives the index of the first line with this start, or lines.size() when there is none, so a
  // missing line sorts after all the others.
  const auto indexOf = [&](const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(start)) return i;
    }
    return lines.size();
  };
  const std::size_t verdict = indexOf(" UPX loader found");
  const std::size_t headerVersion = indexOf(" Version: ");
  const std::size_t scrambler = indexOf(" AUS [Advanced UPX Scrambler] found");
  const std::size_t loaderVersion = indexOf(" Loader version: ");
  // Checking the last line is enough: the comparisons below put the other three before it, so none
  // of them can be missing.
  ASSERT_LT(loaderVersion, lines.size()) << "the report has all four lines";
  EXPECT_LT(verdict, headerVersion);
  EXPECT_LT(headerVersion, scrambler);
  // The scrambler line must come directly before the loader version, not just somewhere above it.
  EXPECT_EQ(scrambler + 1, loaderVersion);
}

// Two cases are near misses. "abcdUPX!" counts with the kLzmaEntry label or outside a PE, but not
// in a PE that starts with kEntry60; kB5 does not count outside a PE.
TEST(DetectVerdictCli, NotFoundClosesTheReport) {
  const CliCase cases[] = {
      {"magic without version, no signature label", EntryPe(kEntry60, "abcdUPX!"),
       " UPX loader not found", ""},
      {"plain PE", EntryPe(kEntry60), " UPX loader not found", ""},
      {"plain file", "This is no PE.", " UPX loader not found", ""},
      {"scrambler bytes outside a PE", "This is no PE: " + kB5, " UPX loader not found", ""},
  };
  int index = 100;
  for (const CliCase& c : cases) {
    const std::vector<std::string> lines = RunCase(c, index++);
    // The three lines are the file name, the verdict and " Done".
    EXPECT_EQ(lines.size(), 3u) << c.name << ": nothing between the verdict and Done";
  }
}

}  // namespace
}  // namespace kestrune
