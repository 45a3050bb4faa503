/*
 * Feeds an Intake its two kinds of input, the text of a command line and the paths of a drop, and
 * tells from the engine's log which file was analysed. A run replaces the log with its own opening
 * line, so an unchanged banner means that none began. Where timing matters, the window's onPump
 * hook calls back into the same Intake during a run, so that queueing and stopping meet a busy
 * engine.
 */
#include <gtest/gtest.h>

#include "kestrune/app/Intake.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::TempDir;
using test::TestEngine;
using test::WriteFile;

std::string FirstLine(const TestEngine& t) {
  return test::Lines(t.log()).front();
}

// A path's native string is wide on Windows and narrow elsewhere. Activated takes that form, so
// the conversion goes through path.
std::filesystem::path::string_type Native(const std::string& text) {
  return std::filesystem::path(text).native();
}

TEST(Intake, CommandLineRemovesEveryQuoteAndAnalysesAnExistingFile) {
  const auto path = WriteFile("with blank/my sample.exe", "MZ");
  TestEngine t;
  Intake intake(t.engine);
  intake.Activated(Native("\"" + path.string() + "\""));
  EXPECT_EQ(FirstLine(t), " Open file: my sample.exe");
}

TEST(Intake, CommandLineNamingNoFileDoesNothing) {
  WriteFile("one.exe", "MZ");
  WriteFile("two.exe", "MZ");
  // The second text joins two existing files with a blank: taken whole it names neither, so
  // nothing may run.
  const std::string words[] = {
      TempDir().string(), (TempDir() / "one.exe").string() + " " + (TempDir() / "two.exe").string(),
      (TempDir() / "missing.exe").string(), ""};
  for (const std::string& text : words) {
    TestEngine t;
    const std::string banner = t.log();
    Intake intake(t.engine);
    intake.Activated(Native(text));
    EXPECT_EQ(t.log(), banner) << text;
  }
}

TEST(Intake, OnlyTheFirstActivationTakesTheCommandLine) {
  const auto path = WriteFile("activate.exe", "MZ");
  TestEngine t;
  Intake intake(t.engine);
  // Counts pumps, not runs: one run may pump several times, so the total after the first
  // activation is the baseline that a second run would raise.
  int runs = 0;
  t.window.onPump = [&] { ++runs; };
  intake.Activated(path.native());
  const int pumpsOfOneRun = runs;
  intake.Activated(path.native());
  EXPECT_GT(pumpsOfOneRun, 0);
  EXPECT_EQ(runs, pumpsOfOneRun);
}

TEST(Intake, ADropAnalysesItsFirstExistingFileOnly) {
  const auto first = WriteFile("first.exe", "MZ");
  const auto second = WriteFile("second.exe", "MZ");
  TestEngine t;
  Intake intake(t.engine);
  intake.Dropped({first, second, second});
  EXPECT_EQ(FirstLine(t), " Open file: first.exe");

  const std::string before = t.log();
  intake.Dropped({TempDir(), first});  // a folder first: nothing
  intake.Dropped({});
  EXPECT_EQ(t.log(), before);
}

TEST(Intake, ADropDuringARunIsAnalysedAfterIt) {
  const auto outer = WriteFile("outer.exe", "MZ");
  const auto late1 = WriteFile("late1.exe", "MZ");
  const auto late2 = WriteFile("late2.exe", "MZ");
  TestEngine t;
  Intake intake(t.engine);
  std::vector<std::string> opened;
  bool dropped = false;
  t.window.onPump = [&] {
    const std::string line = FirstLine(t);
    if (opened.empty() || opened.back() != line) opened.push_back(line);
    // Pumps go on during the queued run too; without this flag each of them would queue another
    // drop.
    if (!dropped) {
      dropped = true;
      intake.Dropped({late1});
      intake.Dropped({late2});  // the latest one waiting is the one analysed
      EXPECT_EQ(FirstLine(t), " Open file: outer.exe");  // no nested run
    }
  };
  intake.Dropped({outer});
  // Both names are already here because the outer Dropped call returns only after the waiting
  // file's run.
  EXPECT_EQ(opened, (std::vector<std::string>{" Open file: outer.exe", " Open file: late2.exe"}));
  EXPECT_EQ(test::Lines(t.log()).back(), " Done");
  EXPECT_FALSE(intake.queued());
}

TEST(Intake, StoppingForgetsTheWaitingFileAndTakesNoMore) {
  const auto outer = WriteFile("stop-outer.exe", "MZ");
  const auto waiting = WriteFile("stop-waiting.exe", "MZ");
  TestEngine t;
  Intake intake(t.engine);
  bool closed = false;
  t.window.onPump = [&] {
    if (closed) return;
    closed = true;
    intake.Dropped({waiting});
    intake.Stop();  // the window closes while the run goes on
  };
  intake.Dropped({outer});
  EXPECT_EQ(FirstLine(t), " Open file: stop-outer.exe");
  EXPECT_FALSE(intake.queued());
  intake.Dropped({waiting});
  EXPECT_EQ(FirstLine(t), " Open file: stop-outer.exe");
}

}  // namespace
}  // namespace kestrune
