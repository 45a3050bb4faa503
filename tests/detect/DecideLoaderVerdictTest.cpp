/*
 * Checks the one-line verdict on whether a file holds the UPX loader, and the entry point
 * heuristic behind its "(Heuristic)" ending, on made-up state instead of sample files. Tables of
 * cases go through ExpectVerdicts, which has Decide build a fresh window, log, image and run state
 * for each case, then compares the logged line, the go-on flag and the pump count. The tables move
 * from strong evidence to weak: loader code, a confirmation or a scrambler's name, banner texts,
 * and last the characters before the magic or a signature label. The final test calls
 * EntryHeuristic directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/detect/DecideLoaderVerdict.h"
#include "support/PeBuilder.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::Bytes;

const std::string kS1 = Bytes("83 EE FC 11 DB");
const std::string kS2 =
    Bytes("58 50 54 50 53 57 FF D5 58 61 8D 44 24 80 6A 00 39 C4 75 FA 83 EC 80");
// Holds the text "UPX" but no "UPX!", so a case built on it has the magic only if it appends one.
const std::string kSections = "UPX0....UPX1....";
const std::string kBanner = "Copyright (C) 1996-";
const std::string kQuarin = "Quarin Tebbet $";

// The verdict texts begin with a space because the log puts the time stamp directly before them.
const std::string kFound = " UPX loader found";
const std::string kFoundHeuristic = " UPX loader found (Heuristic)";
const std::string kModified = " UPX loader found (Modified)";
const std::string kNotFound = " UPX loader not found";

// What the earlier stages leave for the verdict. The entry point is given by
// its first byte ("" for an empty entryHex).
struct VerdictCase {
  // Cases name only the fields they change. The defaults describe a PE that starts with 60, with
  // nothing confirmed, no scrambler, no label and no pump expected. Designated initializers must
  // keep the declaration order, so moving a field here breaks the tables.
  const char* name = "";
  std::string file{};
  bool notPe = false;
  std::string entry = "60";
  bool loaderConfirmed = false;
  std::string scramblerName{};
  std::string signatureVersion{};
  // Expected:
  std::string line{};
  int pumps = 0;
};

struct Verdict {
  std::string log;
  bool goesOn = false;
  int pumps = 0;
  // The log's text at the moment of each pump, which shows whether the line was written too early.
  std::vector<std::string> logAtPumps;
};

// Runs one case from start to end. DecideLoaderVerdict only returns its line; the log entry is
// made here afterwards, so the log must still be empty at each pump during the decision.
Verdict Decide(const VerdictCase& c) {
  HeadlessWindow window(test::FixedClock);
  ReportLog log(window);
  Verdict v;
  window.onPump = [&] { v.logAtPumps.push_back(log.text()); };

  ImageModel image;
  image.notPe = c.notPe;
  // Two digits and 198 zeros give 200 hex digits, that is 100 bytes. With an empty entry the field
  // keeps its default.
  if (!c.entry.empty()) image.entryHex = c.entry + std::string(198, '0');
  RunState run;
  run.fileText = c.file;
  run.fileSize = c.file.size();
  // The search is case-sensitive: "1.25upx!" leaves the flag false, while a capital "UPX" anywhere
  // in the file sets it.
  run.hasUpxText = run.fileText.find("UPX") != std::string_view::npos;
  run.headerText = run.fileText.substr(0, kHeaderTextLength);
  run.findings.loaderConfirmed = c.loaderConfirmed;
  run.findings.scramblerName = c.scramblerName;
  run.findings.signatureVersion = c.signatureVersion;

  // Built only after fileText is set, since the scanner takes its text from there.
  NeedleScanner needles(run.fileText);
  const std::string_view line = DecideLoaderVerdict(run, image, needles, window);
  log.appendLogEntry(line);
  v.goesOn = line != Findings::kVerdictNotFound;
  v.log = log.text();
  // Read after the entry is appended, so a pump made by appendLogEntry would be counted too; the
  // cases that expect 0 rule that out.
  v.pumps = window.pumps;
  return v;
}

void ExpectVerdicts(const std::vector<VerdictCase>& cases) {
  for (const VerdictCase& c : cases) {
    const Verdict v = Decide(c);
    // One line, with its time stamp and line break.
    EXPECT_EQ(v.log, test::FixedClock() + c.line + "\r\n") << c.name;
    // Ties the constant Decide compares with to the literal text: "not found" is the only verdict
    // that stops the run.
    EXPECT_EQ(v.goesOn, c.line != kNotFound) << c.name;
    EXPECT_EQ(v.pumps, c.pumps) << c.name;
    for (const std::string& atPump : v.logAtPumps) {
      EXPECT_EQ(atPump, "") << c.name << ": the window is pumped before the line is written";
    }
  }
}

TEST(DecideLoaderVerdict, LoaderTextsAndCodeTogetherFindTheLoader) {
  // There is no magic in this file, so the section texts and S1 must be enough together. The entry
  // byte then only chooses the ending, and a file that is no PE gets none.
  const std::string file = kSections + kS1;
  ExpectVerdicts({
      {.name = "entry 60", .file = file, .entry = "60", .line = kFound, .pumps = 1},
      {.name = "entry 61", .file = file, .entry = "61", .line = kFound, .pumps = 1},
      {.name = "entry 80", .file = file, .entry = "80", .line = kFound, .pumps = 1},
      {.name = "entry E9", .file = file, .entry = "E9", .line = kFoundHeuristic, .pumps = 1},
      {.name = "empty entryHex", .file = file, .entry = "", .line = kFoundHeuristic, .pumps = 1},
      {.name = "not a PE", .file = file, .notPe = true, .entry = "", .line = kFound, .pumps = 1},
  });
}

// A named scrambler turns the file of the test above from found into modified, and adding the
// magic turns it back. Here a magic at character 1 counts but small letters do not, the reverse of
// the search used without loader code. The section texts count only together with S1: with S2 in
// its place the missing magic still gives modified.
TEST(DecideLoaderVerdict, TheMagicDecidesAfterLoaderCodeOrAConfirmingScrambler) {
  ExpectVerdicts({
      {.name = "scrambler named, no magic",
       .file = kSections + kS1,
       .scramblerName = "UPX Lock v1.x",
       .line = kModified,
       .pumps = 2},
      {.name = "scrambler named, magic",
       .file = kSections + kS1 + "UPX!",
       .entry = "E9",
       .scramblerName = "UPX Lock v1.x",
       .line = kFoundHeuristic,
       .pumps = 2},
      {.name = "confirmed, magic",
       .file = "UPX!",
       .loaderConfirmed = true,
       .line = kFound,
       .pumps = 1},
      {.name = "confirmed, no magic, entry E9",
       .file = "no magic",
       .entry = "E9",
       .loaderConfirmed = true,
       .line = kModified + " (Heuristic)",
       .pumps = 1},
      {.name = "confirmed, empty file",
       .file = "",
       .loaderConfirmed = true,
       .line = kModified,
       .pumps = 1},
      {.name = "confirmed, magic in small letters only",
       .file = "UPX text, then upx!",
       .loaderConfirmed = true,
       .line = kModified,
       .pumps = 1},
      {.name = "S1 without the section texts", .file = "UPX0" + kS1, .line = kModified, .pumps = 1},
      {.name = "S2 alone, magic",
       .file = kS2 + "UPX!",
       .entry = "E9",
       .line = kFoundHeuristic,
       .pumps = 1},
      {.name = "section texts with S2 but not S1",
       .file = kSections + kS2,
       .line = kModified,
       .pumps = 1},
  });
}

TEST(DecideLoaderVerdict, TheBannerTextsFindTheLoader) {
  ExpectVerdicts({
      {.name = "entry 60", .file = kBanner + "UPX!" + kQuarin, .line = kFound},
      {.name = "entry E9",
       .file = kBanner + "UPX!" + kQuarin,
       .entry = "E9",
       .line = kFoundHeuristic},
      {.name = "without the magic", .file = kBanner + kQuarin, .line = kNotFound},
      {.name = "without Quarin Tebbet", .file = kBanner + "UPX!", .line = kNotFound},
      {.name = "without the copyright", .file = "UPX!" + kQuarin, .line = kNotFound},
  });
}

// A version before the magic gives the plain line even at entry E9, while a signature label gives
// the heuristic line even at entry 60. The case with an embedded zero passes its length, 8,
// because a plain literal would end after ".03".
TEST(DecideLoaderVerdict, TheFirstMagicAndTheSignatureLabelDecideWithoutLoaderCode) {
  // The small magic is at character 9, right after "1.25". The capital "UPX" further on is needed,
  // as it is what lets the search for the magic start.
  const std::string upxSmall = "abcd1.25upx! and UPX elsewhere";
  ExpectVerdicts({
      {.name = "version before the magic", .file = "1.25UPX!", .entry = "E9", .line = kFound},
      {.name = "version and zero before the magic",
       .file = std::string(".03\0UPX!", 8),
       .line = kFound},
      {.name = "version before a magic in small letters", .file = upxSmall, .line = kFound},
      {.name = "no version, PE without label", .file = "abcdUPX!", .line = kNotFound},
      {.name = "a letter right before the magic", .file = "1.2xUPX!", .line = kNotFound},
      {.name = "only the first magic counts", .file = "abcdUPX!1.25UPX!", .line = kNotFound},
      {.name = "no version, PE with label",
       .file = "abcdUPX!",
       .signatureVersion = "0.70",
       .line = kFoundHeuristic},
      {.name = "no version, PE with label, entry E9",
       .file = "abcdUPX!",
       .entry = "E9",
       .signatureVersion = "0.70",
       .line = kFoundHeuristic},
      {.name = "no version, not a PE",
       .file = "abcdUPX!",
       .notPe = true,
       .entry = "",
       .line = kFound},
      {.name = "nothing, PE without label", .file = "no loader here", .line = kNotFound},
      {.name = "nothing, not a PE", .file = "", .notPe = true, .entry = "", .line = kNotFound},
      {.name = "nothing, PE with label, entry E9",
       .file = "no loader here",
       .entry = "E9",
       .signatureVersion = "0.70",
       .line = kFoundHeuristic},
      // Without the capital text "UPX" the magic is not searched for at all.
      {.name = "version before a small magic, no UPX text", .file = "1.25upx!", .line = kNotFound},
  });
}

// Starting at character 5 means four characters always precede a match. In "UPX!1.25UPX!" the
// search therefore meets the magic at character 9 first and finds "1.25" before it.
TEST(DecideLoaderVerdict, TheMagicIsSearchedFromCharacterFive) {
  ExpectVerdicts({
      {.name = "magic at character 4",
       .file = "abcUPX!",
       .notPe = true,
       .entry = "",
       .line = kNotFound},
      {.name = "magic at character 5",
       .file = "abcdUPX!",
       .notPe = true,
       .entry = "",
       .line = kFound},
      {.name = "a magic at character 1 is passed over", .file = "UPX!1.25UPX!", .line = kFound},
  });
}

// The four characters before the magic come from the header text, the first
// 1024 characters: a magic at character 1028 leaves one of them, at 1029 none.
TEST(DecideLoaderVerdict, TheCharactersBeforeTheMagicEndWithTheHeaderText) {
  // Found here proves the cut: the uncut "7abc" ends in a letter, and a letter right before the
  // magic is refused, as "1.2xUPX!" shows. Only the "7" is left to judge.
  std::string at1028(1023, 'z');
  at1028 += "7abcUPX!";  // "7" is character 1024; "abc" lies past the header text
  // Taken from the whole file, "1.25" would give found, so "not found" shows that nothing past the
  // header text is read.
  std::string at1029(1024, 'z');
  at1029 += "1.25UPX!";  // the whole version lies past the header text
  ExpectVerdicts({
      {.name = "magic at character 1028", .file = at1028, .line = kFound},
      {.name = "magic at character 1029", .file = at1029, .line = kNotFound},
  });
}

TEST(EntryHeuristic, HoldsForAPeWhoseEntryDoesNotStartWith60Or61Or80) {
  struct Case {
    bool notPe;
    std::string entryHex;
    bool holds;
  };
  // The 64-bit loader's starts, as its signature rows describe them, and a
  // start that matches none of them.
  const std::string win64 = "53565755488D35CAE8FFFF488DBEDB3FFFFF5731DB";
  const std::string win64Dll =
      "48894C240848895424104C8944241880FA010F856002000053565755488D35F2EDFFFF";
  // Shares its first 12 bytes with win64 and differs after them, so a match on the common start
  // alone would wrongly clear it.
  const std::string noRow = "53565755488D35CAE8FFFF480000000000000000";
  // "06000000" has the digits "60" at its second place, so it fails a check that searches for them
  // instead of comparing the first byte. An empty entryHex holds for a PE but not for other files.
  const Case cases[] = {
      {false, "60BE0000", false}, {false, "61E90000", false}, {false, "80FC0000", false},
      {false, "E9000000", true},  {false, "06000000", true},  {false, "", true},
      {true, "", false},          {false, win64, false},      {false, win64Dll, false},
      {false, noRow, true},
  };
  for (const Case& c : cases) {
    ImageModel image;
    image.notPe = c.notPe;
    image.entryHex = c.entryHex;
    EXPECT_EQ(EntryHeuristic(image), c.holds) << c.notPe << " " << c.entryHex;
  }
}

}  // namespace
}  // namespace kestrune
