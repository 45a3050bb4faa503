/*
 * Checks a run from its opening line to its closing, mostly through TestEngine, whose window
 * records what each text box shows. CloseRun is tried alone on logs put in place by hand, while
 * the Loadf tests run real files and use the onPump hook to look at the window, or to start a
 * second run, in the middle of one. The stamps are a constant 12:00:00, so whole logs can be
 * compared as strings. The last tests cover the banner and the text made from file names and raw
 * bytes.
 */
#include <gtest/gtest.h>

#include "kestrune/app/FileName.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/base/LogText.h"
#include "support/HostileFiles.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::TestEngine;
using test::WriteFile;

// "12:00:00" + text for each entry, joined by "\r\n".
std::string Stamped(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    if (!out.empty()) out += "\r\n";
    // An empty entry adds its break but no stamp: {" Open file: x", ""} gives "12:00:00 Open file:
    // x\r\n", and an empty entry between two others gives two breaks in a row.
    out += line[0] ? std::string("12:00:00") + line : std::string();
  }
  return out;
}

// The result holds n + 1 breaks, one before each added line and one at the end: Breaks(9) has 10,
// Breaks(10) has 11.
std::string Breaks(int n) {
  std::string out = "12:00:00 Open file: x";
  for (int i = 0; i < n; ++i) out += "\r\n12:00:00 line";
  return out + "\r\n";
}

TEST(CloseRun, CollapsesBreaksAddsDoneCopiesAndChoosesTheBox) {
  struct Case {
    const char* name;
    std::string log;
    std::string closed;
    bool txt1Shown;
  };
  // Runs of breaks shrink as if each pair, taken from the left, became one: 2 give 1, 3 give 2, 4
  // give 2. " Done" gets a break before it only if the log does not end in one. The last two cases
  // sit on either side of the limit that decides which box shows.
  const Case cases[] = {
      {"only the opening line", Stamped({" Open file: x", ""}), Stamped({" Open file: x", " Done"}),
       true},
      {"no break at the end", Stamped({" Open file: x", " Image Base: 00400000"}),
       Stamped({" Open file: x", " Image Base: 00400000", " Done"}), true},
      {"two breaks become one", Stamped({" Open file: x", "", " OEP: 1"}),
       Stamped({" Open file: x", " OEP: 1", " Done"}), true},
      {"three breaks become two", "a\r\n\r\n\r\nb", "a\r\n\r\nb\r\n12:00:00 Done", true},
      {"four breaks become two", "a\r\n\r\n\r\n\r\nb", "a\r\n\r\nb\r\n12:00:00 Done", true},
      {"10 breaks: TXT1 stays", Breaks(9), Breaks(9) + "12:00:00 Done", true},
      {"11 breaks: Text19 shows", Breaks(10), Breaks(10) + "12:00:00 Done", false},
  };
  for (const Case& c : cases) {
    TestEngine t;
    // Starts from the opposite of the expected state, so a CloseRun that leaves the boxes alone
    // fails.
    t.window.txt1Shown = !c.txt1Shown;
    t.engine.log.Replace(c.log);
    CloseRun(t.engine);
    EXPECT_EQ(t.log(), c.closed) << c.name;
    EXPECT_EQ(t.window.text19Text, c.closed) << c.name;
    EXPECT_EQ(t.window.txt1Text, c.closed) << c.name;
    EXPECT_EQ(t.window.txt1Shown, c.txt1Shown) << c.name;
  }
}

TEST(Loadf, StartsWithTheOpeningLineShownBeforeReading) {
  TestEngine t;
  const auto path = WriteFile("dir/opening.bin", "plain bytes");
  std::string shownAtFirstPump;
  t.window.onPump = [&] {
    // Keeps the first pump's text only; later pumps would show a log that has grown since.
    if (shownAtFirstPump.empty()) shownAtFirstPump = t.window.txt1Text;
  };
  t.window.txt1Shown = false;
  EXPECT_EQ(t.Run(path).outcome, RunOutcome::Finished);
  EXPECT_EQ(shownAtFirstPump, "12:00:00 Open file: opening.bin\r\n");
  EXPECT_EQ(test::Lines(t.log()).front(), " Open file: opening.bin");
  EXPECT_EQ(test::Lines(t.log()).back(), " Done");
  EXPECT_EQ(t.window.text19Text, t.log());
}

TEST(Loadf, AnUnreadableFileIsAbandonedAfterTheOpeningLine) {
  TestEngine t;
  const std::string previous = t.log();
  t.window.text19Text = "previous report";
  t.window.txt1Shown = false;
  for (const auto& path : {test::TempDir() / "vanished.exe", test::TempDir()}) {
    const RunResult result = t.Run(path);
    EXPECT_EQ(result.outcome, RunOutcome::Abandoned);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(t.log(), "12:00:00 Open file: " + FileNameOf(path) + "\r\n");
    EXPECT_EQ(t.window.txt1Text, t.log());
    // An abandoned run never gets to the closing step: no " Done" is added and Text19 keeps its
    // old text, while TXT1 is brought up with the opening line.
    EXPECT_EQ(t.window.text19Text, "previous report");
    EXPECT_TRUE(t.window.txt1Shown);
  }
  EXPECT_NE(previous, t.log());
}

TEST(Loadf, RefusesARunStartedInsideARun) {
  TestEngine t;
  const auto path = WriteFile("outer.bin", "outer");
  std::optional<RunOutcome> inner;
  t.window.onPump = [&] {
    // Tries once, at the first pump. The refused run must also leave the outer run's log as it is,
    // which the last check reads.
    if (!inner) inner = t.Run(path).outcome;
  };
  EXPECT_EQ(t.Run(path).outcome, RunOutcome::Finished);
  EXPECT_EQ(inner, RunOutcome::Refused);
  EXPECT_EQ(test::Lines(t.log()).front(), " Open file: outer.bin");
}

TEST(Loadf, EmptyFileRunsThroughEveryStage) {
  TestEngine t;
  EXPECT_EQ(t.Run(WriteFile("empty.bin", "")).outcome, RunOutcome::Finished);
  EXPECT_TRUE(t.engine.image.notPe);
  EXPECT_EQ(test::Lines(t.log()).back(), " Done");
}

// A popad; jmp whose 0x61 byte stands at file offset `at` of a UpxLikePe
// file (UPX1 maps file offset 0x400 to 0x402000), jumping back to 0x401000:
// a jump far into a large file that still passes the range check.
std::string JumpBackFrom(std::size_t at) {
  std::string jump = test::Bytes("61 E9 00 00 00 00") + std::string(64, '\x90');
  // The displacement starts after 61 E9, at offset 2, and counts from the end of the six bytes.
  // With `at` 0x40B the code sits at 0x40200B and ends at 0x402011, so the value is 0x401000 -
  // 0x402011 = -0x1011, stored as 0xFFFFEFEF.
  test::Put32(jump, 2, 0x401000 - (0x402000 - 0x400 + static_cast<std::uint32_t>(at) + 6));
  return jump;
}

// A large file's passes shared with a second thread (the pack header and
// jump searches ahead, strides of the needle pass) give the report of a run
// that does them alone.
TEST(Loadf, ALargeFileSharedWithASecondThreadIsReportedAsAlone) {
  constexpr std::size_t kLarge = std::size_t{20} << 20;
  constexpr std::size_t kBody = 0x400 + 11;  // where UpxLikePe's body starts
  const std::string decoys = test::Repeated(test::NeedlePrefixes(), kLarge) + test::Findable();
  // Each pattern is a jump by -2^31, far outside the image, so it fails the range check. The size
  // is rounded down to whole six-byte patterns, 20971518 bytes.
  const std::string rejected = test::Repeated(test::Bytes("61 E9 00 00 00 80"), kLarge / 6 * 6);
  const std::string headers = test::Repeated(std::string("\xFFUPX!\0", 6), kLarge);
  const struct {
    const char* name;
    std::string bytes;
    bool hasHeader;
    bool hasOep;
  } cases[] = {
      {"the pack header and the jump past every decoy",
       test::UpxLikePe(decoys + JumpBackFrom(kBody + decoys.size())), true, true},
      {"the jump below rejected ones", test::UpxLikePe(JumpBackFrom(kBody) + rejected), false,
       true},
      {"the pack header past rejected ones", test::UpxLikePe(headers + test::Findable()), true,
       false},
      {"no image", decoys, true, false},
  };
  for (const auto& c : cases) {
    const auto path = WriteFile("large.bin", c.bytes);
    TestEngine alone;
    alone.engine.helperThread = false;
    alone.Run(path);
    TestEngine shared;
    shared.Run(path);
    EXPECT_EQ(shared.log(), alone.log()) << c.name;
    // Equal logs alone would also pass if both runs missed the same thing, so the findings
    // themselves are checked too.
    EXPECT_EQ(shared.engine.findings.packHeader.version != 0, c.hasHeader) << c.name;
    EXPECT_EQ(shared.engine.findings.oep.has_value(), c.hasOep) << c.name;
  }
}

TEST(WindowLoads, WritesTheTwoLineBanner) {
  TestEngine t;
  EXPECT_EQ(t.window.txt1Text,
            "12:00:00 Kestrune 0.22 Public Relase\r\n12:00:00 Drag a file into this window...");
  EXPECT_EQ(t.window.text19Text, "Drag a file into this window...\r\n");
}

TEST(FileNameOf, TakesThePartAfterTheLastSeparator) {
  EXPECT_EQ(FileNameOf(std::filesystem::path("/tmp/x/clam-upx.exe").make_preferred()),
            "clam-upx.exe");
  EXPECT_EQ(FileNameOf("noseparator.exe"), "noseparator.exe");
  // Only the platform's preferred separator splits a name, so the other slash stays in it and each
  // system needs its own expectation.
  if (std::filesystem::path::preferred_separator == '/') {
    EXPECT_EQ(FileNameOf("/tmp/a\\b.exe"), "a\\b.exe");  // a backslash is part of a name here
  } else {
    EXPECT_EQ(FileNameOf("C:\\x\\a/b.exe"), "a/b.exe");  // a slash stays an ordinary character
  }
  // Control characters cannot break the report's lines.
  EXPECT_EQ(FileNameOf("evil\r\nname\x1B.exe"), "evil..name..exe");
}

TEST(LogTextFromFileBytes, KeepsPrintableTextAndShowsTheRestHarmlessly) {
  EXPECT_EQ(LogTextFromFileBytes("UPX1"), "UPX1");
  EXPECT_EQ(LogTextFromFileBytes(std::string("a\r\n\x1B\x7F", 5)), "a....");
  EXPECT_EQ(LogTextFromFileBytes("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");  // Latin-1 é
  // As Latin-1, 0x85 is a control character, so it becomes a dot, unlike 0xE9 above, which turns
  // into two UTF-8 bytes.
  EXPECT_EQ(LogTextFromFileBytes("\x85"), ".");
}

}  // namespace
}  // namespace kestrune
