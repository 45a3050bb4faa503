// What a window offers to save after a run, and the saving: the bytes the
// command line's --repair-to and --unpack-to write, under the name the user
// chose, never over the file analysed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrune/app/Copies.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::ReadFile;
namespace fs = std::filesystem;
using test::TestEngine;

// Checks the save functions against stored reference files and against what the engine's own
// output options write. A test usually runs a TestEngine on a sample or a copy, asks
// WhatCanBeSaved what is on offer, then calls a save function on that same engine. Offers and
// saves therefore depend on the state the last run left, so the run has to come first. A refused
// save must return false and explain itself in the error string.
const fs::path kElf = KESTRUNE_TEST_DATA "/upx-elf";
const fs::path kPe = KESTRUNE_TEST_DATA "/upx";

// A copy of a sample in a folder of the test's own, to be written around.
fs::path CopyOf(const fs::path& sample, const std::string& folder) {
  // The copy keeps the sample's file name, because the output folders name their files after the
  // input and the tests look them up that way.
  return test::WriteFile(folder + "/" + sample.filename().string(), ReadFile(sample));
}

// Lists hidden files and folders too, so a leftover temporary file would show. The iterator gives
// no fixed order, hence the sort.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An empty path doubles as the expectation that this save is not offered: the intact ELF has no
// repaired path, so choices.repaired must be false.
struct Sample {
  const char* name;
  fs::path file;
  fs::path repaired;  // the packer's own file; empty when nothing is to be repaired
  fs::path unpacked;  // the original program; empty when it is not unpacked
};

// Tampered and intact, ELF and PE.
const Sample kSamples[] = {
    {"tampered ELF", kElf / "tampered/small-armel-upx423-ops", kElf / "small-armel-upx423",
     kElf / "unpacked/small-armel-upx423"},
    {"tampered ELF, p_info", kElf / "tampered/small-mips-upx423-pinfo-tail",
     kElf / "small-mips-upx423", kElf / "unpacked/small-mips-upx423"},
    {"intact ELF", kElf / "small-i386-upx423", {}, kElf / "unpacked/small-i386-upx423"},
    {"tampered PE", kElf / "tampered/upx423-lzma-gui-x86-renamed-nomagic.exe",
     kPe / "upx423-lzma-gui-x86.exe", kElf / "unpacked/upx423-lzma-gui-x86.exe"},
};

// Two engines analyse the same copy, one with output folders set and one without. A saved file
// must equal both the stored reference and the first engine's output.
TEST(SaveCopy, OffersAndWritesWhatTheCommandLineWrites) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    // Each sample gets a folder of its own. In a shared one, "chosen repaired" from a tampered
    // sample would still be there when the intact ELF is checked for having none.
    const fs::path file = CopyOf(s.file, std::string("offered/") + s.name);
    const fs::path folder = file.parent_path();
    // What --repair-to and --unpack-to write for the file.
    TestEngine cli;
    // The options must be set before Run, which does the writing.
    cli.engine.options.repairTo = folder / "repair-to";
    cli.engine.options.unpackTo = folder / "unpack-to";
    cli.Run(file);

    TestEngine t;
    t.Run(file);
    const SaveChoices choices = WhatCanBeSaved(t.engine);
    EXPECT_EQ(choices.repaired, !s.repaired.empty());
    EXPECT_EQ(choices.unpacked, !s.unpacked.empty());

    std::string repairError;
    const fs::path repaired = folder / "chosen repaired";
    // A save must succeed exactly when it was offered, so the return value is compared with the
    // offer and not simply with true.
    EXPECT_EQ(SaveRepairedCopy(t.engine, repaired, repairError), choices.repaired) << repairError;
    std::string unpackError;
    const fs::path unpacked = folder / "chosen unpacked";
    EXPECT_EQ(SaveUnpackedProgram(t.engine, unpacked, unpackError), choices.unpacked)
        << unpackError;
    if (choices.repaired) {
      EXPECT_EQ(ReadFile(repaired), ReadFile(s.repaired));
      EXPECT_EQ(ReadFile(repaired), ReadFile(folder / "repair-to" / file.filename()));
    } else {
      EXPECT_FALSE(fs::exists(repaired));
      EXPECT_FALSE(repairError.empty());
    }
    if (choices.unpacked) {
      EXPECT_EQ(ReadFile(unpacked), ReadFile(s.unpacked));
      EXPECT_EQ(ReadFile(unpacked), ReadFile(folder / "unpack-to" / file.filename()));
    } else {
      EXPECT_FALSE(fs::exists(unpacked));
      EXPECT_FALSE(unpackError.empty());
    }
    EXPECT_EQ(ReadFile(file), ReadFile(s.file)) << "the file analysed is never written";
  }
}

TEST(SaveCopy, NothingToSaveWithoutAFinishedRunOfAFile) {
  // Loaded from disk this sample does get a repair offered, so the case below turns only on the
  // bytes having no file behind them.
  const std::string tampered = ReadFile(kElf / "tampered/small-armel-upx423-ops");
  struct Case {
    const char* name;
    // A std::function, not a plain function pointer, because one of the cases captures the
    // tampered bytes.
    std::function<void(Engine&)> run;
  };
  const Case cases[] = {
      {"no run yet", [](Engine&) {}},
      {"a plain file",
       [](Engine& e) { loadf(e, test::WriteFile("plain.txt", "nothing packed\n")); }},
      {"bytes from memory", [&](Engine& e) { AnalyseBytes(e, "mem", tampered); }},
      {"a missing file", [](Engine& e) { loadf(e, test::TempDir() / "missing"); }},
      {"a packed file, then a plain one",
       [](Engine& e) {
         // This sample alone leaves a program to unpack. The plain file loaded next must clear
         // that offer, or the user would save the program of an earlier file.
         loadf(e, kElf / "small-i386-upx423");
         loadf(e, test::WriteFile("plain.txt", "nothing packed\n"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine t;
    c.run(t.engine);
    const SaveChoices choices = WhatCanBeSaved(t.engine);
    EXPECT_FALSE(choices.repaired);
    EXPECT_FALSE(choices.unpacked);
    std::string error;
    const fs::path target = test::TempDir() / "nothing" / c.name;
    // The parent folder exists, so a refusal cannot come from a missing folder.
    fs::create_directories(target.parent_path());
    EXPECT_FALSE(SaveRepairedCopy(t.engine, target, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveUnpackedProgram(t.engine, target, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(target));
  }
}

// A finished first run leaves something to save. During the second run that older result must be
// neither offered nor written, and once the run ends the offer must be back.
TEST(SaveCopy, NothingToSaveDuringARun) {
  TestEngine t;
  t.Run(kElf / "small-i386-upx423");
  SaveChoices during;
  // Starts as true so that the test fails if onPump is never called.
  bool saved = true;
  // Set after the first run, so it sees only the second. Each call overwrites both results, and
  // the checks below see those of the last one.
  t.window.onPump = [&] {
    during = WhatCanBeSaved(t.engine);
    std::string error;
    saved = SaveUnpackedProgram(t.engine, test::TempDir() / "during", error);
  };
  t.Run(kElf / "small-i386-upx423");
  EXPECT_FALSE(during.unpacked);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(WhatCanBeSaved(t.engine).unpacked);
}

TEST(SaveCopy, NeverWritesOverTheFileAnalysed) {
  const fs::path file = CopyOf(kElf / "tampered/small-armel-upx423-ops", "refused");
  const fs::path folder = file.parent_path();
  const std::string before = ReadFile(file);
  // A hard link is another name for the same file and shares no path text with it, so comparing
  // paths, even resolved ones, would not find it.
  fs::create_hard_link(file, folder / "hard link");
  std::vector<fs::path> targets = {file, folder / "." / file.filename(),
                                   folder / ".." / "refused" / file.filename(),
                                   folder / "hard link"};
  // Where symbolic links cannot be made, that one target is left out and the others are still
  // tested.
  std::error_code noLinks;
  fs::create_symlink(file, folder / "symbolic link", noLinks);
  if (!noLinks) targets.push_back(folder / "symbolic link");
  TestEngine t;
  t.Run(file);
  // Without a repair on offer, the saves below would be refused for having nothing to write, and
  // the loop would prove nothing about the targets.
  ASSERT_TRUE(WhatCanBeSaved(t.engine).repaired);
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    std::string error;
    EXPECT_FALSE(SaveRepairedCopy(t.engine, target, error));
    EXPECT_NE(error.find("is the file analysed"), std::string::npos) << error;
    EXPECT_FALSE(SaveUnpackedProgram(t.engine, target, error));
    EXPECT_NE(error.find("is the file analysed"), std::string::npos) << error;
    // Checked after each target, since writing through a link would change the analysed file
    // itself.
    EXPECT_EQ(ReadFile(file), before);
  }
}

TEST(SaveCopy, ReplacesTheChosenFileWholeAndLeavesNothingBehind) {
  const fs::path file = CopyOf(kElf / "small-i386-upx423", "replaced");
  const fs::path target = test::WriteFile("replaced/chosen", "an older file");
  TestEngine t;
  t.Run(file);
  std::string error;
  ASSERT_TRUE(SaveUnpackedProgram(t.engine, target, error)) << error;
  EXPECT_EQ(ReadFile(target), ReadFile(kElf / "unpacked/small-i386-upx423"));
  // Only the input and the target may remain; a temporary file left beside them would add a name.
  EXPECT_EQ(FolderNames(file.parent_path()),
            (std::vector<std::string>{"chosen", file.filename().string()}));

  // A folder in the way, or a folder that is not there: nothing written.
  fs::create_directories(file.parent_path() / "a folder");
  for (const fs::path& unwritable :
       {file.parent_path() / "a folder", file.parent_path() / "no such folder" / "copy"}) {
    EXPECT_FALSE(SaveUnpackedProgram(t.engine, unwritable, error));
    EXPECT_FALSE(error.empty());
  }
  // Compared with the earlier listing only "a folder" is new: the failed saves created neither a
  // copy nor the missing parent folder.
  EXPECT_EQ(FolderNames(file.parent_path()),
            (std::vector<std::string>{"a folder", "chosen", file.filename().string()}));
}

TEST(SaveCopy, ReadsTheFileAgain) {
  // Restored to the packer's file after the run: nothing left to repair.
  const fs::path file = CopyOf(kElf / "tampered/small-armel-upx423-ops", "again");
  TestEngine t;
  t.Run(file);
  ASSERT_TRUE(WhatCanBeSaved(t.engine).repaired);
  // The same relative path as CopyOf used, so this overwrites the analysed file in place. The
  // offer still describes the run, but the save works on the new bytes and must refuse.
  test::WriteFile("again/" + file.filename().string(), ReadFile(kElf / "small-armel-upx423"));
  std::string error;
  EXPECT_FALSE(SaveRepairedCopy(t.engine, file.parent_path() / "copy", error));
  EXPECT_EQ(error, "the repair did not hold; nothing written");
  EXPECT_FALSE(fs::exists(file.parent_path() / "copy"));

  fs::remove(file);
  EXPECT_FALSE(SaveUnpackedProgram(t.engine, file.parent_path() / "copy", error));
  // rfind with position 0 matches only at the very start of the message.
  EXPECT_EQ(error.rfind("cannot read ", 0), 0u) << error;
}

// The addition goes before the extension: "clam-upx.exe" splits into "clam-upx" and ".exe". For
// "a.repaired" the extension is ".repaired", which gives the doubled name, and ".hidden" counts as
// a stem without an extension.
TEST(SaveCopy, ProposesANameBesideTheFileAndNeverItsOwn) {
  struct Case {
    fs::path file;
    SaveKind kind;
    fs::path proposed;
  };
  const fs::path d = test::TempDir();
  const Case cases[] = {
      {d / "clam-upx.exe", SaveKind::RepairedCopy, d / "clam-upx.repaired.exe"},
      {d / "small-armel", SaveKind::UnpackedProgram, d / "small-armel.unpacked"},
      {d / "a.repaired", SaveKind::RepairedCopy, d / "a.repaired.repaired"},
      {d / ".hidden", SaveKind::UnpackedProgram, d / ".hidden.unpacked"},
  };
  for (const Case& c : cases) {
    TestEngine t;
    // No run is needed and the file need not exist; the proposal is worked out from this path
    // alone.
    t.engine.findingsFile = c.file;
    EXPECT_EQ(ProposedSavePath(t.engine, c.kind), c.proposed) << c.file.string();
    EXPECT_NE(ProposedSavePath(t.engine, c.kind), c.file);
  }
}

}  // namespace
}  // namespace kestrune
