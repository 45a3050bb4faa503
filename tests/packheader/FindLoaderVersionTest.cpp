/*
 * Drives the loader-version search over small made-up files and checks two things: the log entry
 * that ReportLoaderVersion writes from the findings, and how often the stage pumped the window. A
 * case goes from FileWith into Check, which builds the table, run state and scanner, runs the
 * stage and then reports. The cases move from a version before the pack header, to one before the
 * banner, to the fallback on the signature label. The number comparison and the release table are
 * also tested directly, without a file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrune/app/TextReport.h"
#include "kestrune/packheader/FindLoaderVersion.h"
#include "kestrune/packheader/ReleaseTable.h"
#include "packheader/PackHeaderFixture.h"

namespace kestrune {
namespace {

using test::Put;

using test::kZero;
// Joined from kZero because a literal that starts with 0x00 would convert to an empty std::string.
const std::string kMagic = kZero + "UPX!";
// The leading blank is part of the banner, so a version under test ends at the byte right before
// it.
constexpr const char* kBanner = " Copyright (C) 1996-2001";

std::string FileWith(std::initializer_list<std::pair<std::size_t, std::string>> parts,
                     std::size_t size) {
  // The filler holds no magic, banner or digit, so whatever the stage finds comes from the parts.
  // Parts are written in list order.
  std::string file(size, 'a');
  for (const auto& [offset, bytes] : parts) Put(file, offset, bytes);
  return file;
}

struct VersionCase {
  const char* name;
  std::string file;
  std::string label;  // signatureVersion
  std::vector<std::string> entries;
  // How far the stage got: 0 when no packer text is present, 1 when the version before the magic
  // settles it, 2 when the search goes on to the banner.
  int pumps;
};

std::string Line(const std::string& loaderVersion) {
  return " Loader version: " + loaderVersion;
}

void Check(const VersionCase& c) {
  ReleaseTable releases;
  BuildReleaseTable(releases);
  test::StageLog stage;
  RunState run = test::RunOver(c.file);
  // Must be set before the stage runs, since the label is both compared with a version found and
  // used as the fallback. An empty string stands for no label.
  run.findings.signatureVersion = c.label;
  NeedleScanner needles(run.fileText);
  FindLoaderVersion(run, releases, needles, stage.window);
  ReportLoaderVersion(run.findings, stage.log);
  EXPECT_EQ(stage.Entries(), c.entries) << c.name;
  EXPECT_EQ(stage.window.pumps, c.pumps) << c.name;
}

TEST(FindLoaderVersion, VersionBeforeThePackHeader) {
  // The version is the four characters before the 0x00, so text at 996 puts the 0x00 at 1000. A
  // version in the table gets its date, one equal to the label stands alone, and others are new
  // above 2 and modified otherwise. For the limit, a version at 49991 puts the 0x00 and magic at
  // 49995 to 49999, the last bytes searched; at 49992 the final byte is at 50000 and the match is
  // lost. The label "0.70" in a case shows whether the stage fell back.
  const VersionCase cases[] = {
      {"1.24 at offset 1000",
       FileWith({{996, "1.24" + kMagic}}, 2000),
       "0.70",
       {Line("1.24 (07 Nov 2002)")},
       1},
      {"3.02, newer than the table",
       FileWith({{996, "3.02" + kMagic}}, 2000),
       "",
       {Line("3.02 (New version)")},
       1},
      {"1.26, not in the table",
       FileWith({{996, "1.26" + kMagic}}, 2000),
       "",
       {Line("1.26 (Modified version)")},
       1},
      {"2.00, in the table",
       FileWith({{996, "2.00" + kMagic}}, 2000),
       "",
       {Line("2.00 (27 Apr 2006)")},
       1},
      {"equal to the label", FileWith({{996, "0.51" + kMagic}}, 2000), "0.51", {Line("0.51")}, 1},
      {"the magic in small letters",
       FileWith({{0, "UPX!"}, {996, "1.24" + kZero + "upx!"}}, 2000),
       "",
       {Line("1.24 (07 Nov 2002)")},
       1},
      {"the 0x00 at offset 4",
       FileWith({{0, "1.24" + kMagic}}, 100),
       "",
       {Line("1.24 (07 Nov 2002)")},
       1},
      {"only the first 0x00-prefixed magic counts",
       FileWith({{96, "x.yz" + kMagic}, {196, "1.24" + kMagic}}, 300),
       "0.70",
       {Line("0.70 (Heuristic)")},
       2},
      {"all five bytes within the first 50,000",
       FileWith({{49991, "1.24" + kMagic}}, 60000),
       "0.70",
       {Line("1.24 (07 Nov 2002)")},
       1},
      {"one byte further is not searched",
       FileWith({{49992, "1.24" + kMagic}}, 60000),
       "0.70",
       {Line("0.70 (Heuristic)")},
       2},
      {"the banner is still searched beyond",
       FileWith({{49992, "1.24" + kMagic}, {55000, std::string(" UPX 1.25") + kBanner}}, 60000),
       "0.70",
       {Line("1.25 (29 Jun 2004)")},
       2},
  };
  for (const VersionCase& c : cases) Check(c);
}

TEST(FindLoaderVersion, VersionBeforeTheBanner) {
  // Supplies the packer text that lets the stage run at all. It lies far from the banner, so it
  // cannot be taken for the characters before the version.
  const std::string theUpx = " the UPX";
  // With " UPX 1.20" at 500 the banner starts at 509 and the version fills 505 to 508. NRV in
  // place of UPX discards that version for the bare label, without "(Heuristic)", and an empty
  // label still gives a line. That differs from the unusable "xx.7.2", where an empty label gives
  // no entry. The banner cut after "1996-" is still found, so the year that follows is not needed.
  // The last case contains "UPX" and so sets hasUpxText, yet has 0 pumps: that flag is not what
  // opens this stage.
  const VersionCase cases[] = {
      {"0.76.2, six characters",
       FileWith({{10, theUpx}, {500, "0.76.2" + std::string(kBanner)}}, 600),
       "",
       {Line("0.76.2 (12 Jul 1999 Not public alpha release)")},
       2},
      {"blank, UPX, blank, 1.20",
       FileWith({{10, theUpx}, {500, " UPX 1.20" + std::string(kBanner)}}, 600),
       "0.89.6 - 3.x",
       {Line("1.20 (23 May 2001)")},
       2},
      {"NRV before the version: the label",
       FileWith({{10, theUpx}, {500, " NRV 1.20" + std::string(kBanner)}}, 600),
       "0.89.6 - 3.x",
       {Line("0.89.6 - 3.x")},
       2},
      {"NRV before a six-character version: the label",
       FileWith({{10, theUpx}, {500, " NRV 0.76.2" + std::string(kBanner)}}, 600),
       "0.80 - 0.84",
       {Line("0.80 - 0.84")},
       2},
      {"NRV and no label: the line without a version",
       FileWith({{10, theUpx}, {500, " NRV 1.20" + std::string(kBanner)}}, 600),
       "",
       {Line("")},
       2},
      {"letters of the banner in either case",
       FileWith({{10, theUpx}, {500, " UPX 1.22 cOPYRIGHT (c) 1996-"}}, 600),
       "",
       {Line("1.22 (27 Jun 2002)")},
       2},
      {"six characters not starting with a number",
       FileWith({{10, theUpx}, {500, "xx.7.2" + std::string(kBanner)}}, 600),
       "0.70",
       {Line("0.70 (Heuristic)")},
       2},
      {"six characters not starting with a number, no label",
       FileWith({{10, theUpx}, {500, "xx.7.2" + std::string(kBanner)}}, 600),
       "",
       {},
       2},
      {"four characters are not tested: modified",
       FileWith({{10, theUpx}, {500, " a.bc" + std::string(kBanner)}}, 600),
       "",
       {Line("a.bc (Modified version)")},
       2},
      {"leading value 2.10: new",
       FileWith({{10, theUpx}, {500, "2.10.1" + std::string(kBanner)}}, 600),
       "",
       {Line("2.10.1 (New version)")},
       2},
      {"leading value 2.00: modified",
       FileWith({{10, theUpx}, {500, "2.00.1" + std::string(kBanner)}}, 600),
       "",
       {Line("2.00.1 (Modified version)")},
       2},
      {"bytes of the file cannot forge lines",
       FileWith({{10, theUpx}, {500, "\n.\r\n" + std::string(kBanner)}}, 600),
       "",
       {Line(".... (Modified version)")},
       2},
      {"presence by \" Quarin\"",
       FileWith({{10, " Quarin"}, {500, " UPX 1.20" + std::string(kBanner)}}, 600),
       "0.70",
       {Line("1.20 (23 May 2001)")},
       2},
      {"no presence text: the banner is not looked at",
       FileWith({{500, " UPX 1.20" + std::string(kBanner)}}, 600),
       "0.70",
       {Line("0.70 (Heuristic)")},
       0},
  };
  for (const VersionCase& c : cases) Check(c);
}

// A banner so near the start that a character to read would lie before the
// file: the step falls back. Boundaries in pairs.
TEST(FindLoaderVersion, BannerNearTheStartOfTheFile) {
  // The packer text follows the banner here, leaving the bytes in front of it to the case. The
  // five characters before the version are needed too, as in " UPX 1.20", so four characters need
  // the banner at 4 + 5 = 9 or later and six need it at 6 + 5 = 11.
  const std::string tail = std::string(kBanner) + " the UPX";
  const VersionCase cases[] = {
      {"four characters, banner at 9", "xxxxx1.20" + tail, "0.70", {Line("1.20 (23 May 2001)")}, 2},
      {"four characters, banner at 8", "xxxx1.20" + tail, "0.70", {Line("0.70 (Heuristic)")}, 2},
      {"six characters, banner at 11",
       "xxxxx0.76.2" + tail,
       "0.70",
       {Line("0.76.2 (12 Jul 1999 Not public alpha release)")},
       2},
      {"six characters, banner at 10", "xxxx0.76.2" + tail, "0.70", {Line("0.70 (Heuristic)")}, 2},
      {"banner at 4", "1.20" + tail, "0.70", {Line("0.70 (Heuristic)")}, 2},
      {"banner at 0 is not searched", tail, "0.70", {Line("0.70 (Heuristic)")}, 2},
  };
  for (const VersionCase& c : cases) Check(c);
}

TEST(FindLoaderVersion, HeuristicFallbacks) {
  // Without a version the label decides: present, it is reported as heuristic; empty, nothing is
  // logged. "UPX!" at 10 follows an 'a', so it counts as packer text but not as a 0x00-prefixed
  // magic.
  const VersionCase cases[] = {
      {"no packer text, a label",
       FileWith({{10, "UPX0"}}, 100),
       "0.70",
       {Line("0.70 (Heuristic)")},
       0},
      {"no packer text, no label", FileWith({{10, "UPX0"}}, 100), "", {}, 0},
      {"packer text without a version, a label",
       FileWith({{10, "UPX!"}}, 100),
       "0.70",
       {Line("0.70 (Heuristic)")},
       2},
      {"packer text without a version, no label", FileWith({{10, "UPX!"}}, 100), "", {}, 2},
      {"an empty file", "", "0.70", {Line("0.70 (Heuristic)")}, 0},
  };
  for (const VersionCase& c : cases) Check(c);
}

TEST(LeadingValue, ComparesTheNumberAtTheStart) {
  // Only the number at the start counts: "2.0.1" is read as 2.0, "3abc" as 3, and text without a
  // number is not above. The last two rows rule out a plain conversion: the first exceeds 64 bits,
  // and the second would round to exactly 2 as a double.
  const struct {
    const char* text;
    bool aboveTwo;
  } cases[] = {
      {"3.02", true},
      {"1.26", false},
      {"2.00", false},
      {"2.01", true},
      {"2", false},
      {"2.", false},
      {"2.0.1", false},
      {"2.001", true},
      {"0.99.3", false},
      {"abc", false},
      {"", false},
      {" 3", true},
      {"+3", true},
      {"-3", false},
      {"-0", false},
      {"10", true},
      {"02.5", true},
      {".5", false},
      {"3abc", true},
      {"2 .5", false},
      {"99999999999999999999.9", true},
      {"2.00000000000000000001", true},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingValueAbove(c.text, 2), c.aboveTwo) << c.text;
}

TEST(ReleaseTable, BuiltInLookupOrder) {
  ReleaseTable releases;
  EXPECT_EQ(FindReleaseDate(releases, "1.24"), std::nullopt);  // not built yet
  BuildReleaseTable(releases);
  // Asserted, not expected, because the rows below index both vectors up to 62. The vectors are
  // parallel: one index gives a version and its date.
  ASSERT_EQ(releases.releaseVersions.size(), 63u);
  ASSERT_EQ(releases.releaseDates.size(), 63u);
  const struct {
    std::size_t index;
    const char* version;
    // The rows pin positions as well as dates. The order is not sorted, as 1.25 at 37 comes before
    // 1.11 at 38.
    const char* date;
  } rows[] = {
      {0, "0.05", "26 May 1998"},
      {37, "1.25", "29 Jun 2004"},
      {38, "1.11", "20 Dec 2000"},
      {46, "2.00", "27 Apr 2006"},
      {47, "0.76", "30 Jun 1999 Not public alpha release"},
      {53, "0.89.6", "28 Oct 1999 Not public alpha release"},
      {59, "2.03", "07 Nov 2006"},
      {62, "3.01", "31 Jul 2007"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(releases.releaseVersions[r.index], r.version) << r.index;
    EXPECT_EQ(releases.releaseDates[r.index], r.date) << r.index;
    EXPECT_EQ(FindReleaseDate(releases, r.version), r.date) << r.index;
  }
  // The lookup wants the whole string: a trailing blank or dot, or a leading letter, already makes
  // a version unknown.
  for (const char* unknown : {"1.24 ", "0.76.", "3.02", "", "v1.24"}) {
    EXPECT_EQ(FindReleaseDate(releases, unknown), std::nullopt) << unknown;
  }
  BuildReleaseTable(releases);  // built again: still 63 rows
  EXPECT_EQ(releases.releaseVersions.size(), 63u);
}

}  // namespace
}  // namespace kestrune
