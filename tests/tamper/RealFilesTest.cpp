// The tamper diagnosis on real files: the tampered copies of the test data
// repaired to the files they were made from, no diagnosis on any intact
// sample nor on the system's own programs, and the report's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "elf/ElfSamples.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/tamper/RepairTampering.h"
#include "support/Support.h"
#include "tamper/TamperCase.h"

namespace kestrune {
namespace {

using test::View;
namespace fs = std::filesystem;

// The file a tampered copy was made from: "name" beside it in upx-elf, or
// "name (in ../upx/)".
fs::path MadeFrom(const nlohmann::json& tampered) {
  const std::string from = tampered["made_from"].get<std::string>();
  // A blank marks the longer form: "a.exe (in ../upx/)" is cut at the blank and gives "a.exe" in
  // the PE folder.
  const std::size_t blank = from.find(' ');
  if (blank == std::string::npos) return test::kElfData / from;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_NE(from.find("../upx/"), std::string::npos) << from;
  return test::kPeData / from.substr(0, blank);
}

// The pointers lead into the manifest itself, so they hold only as long as it lives and is not
// changed.
std::vector<const nlohmann::json*> TamperedEntries() {
  std::vector<const nlohmann::json*> out;
  for (const nlohmann::json& e : test::ElfManifest()) {
    // Each entry needs a "tampered" key, null for an intact sample: operator[] on a const json
    // does not add a missing one.
    if (!e["tampered"].is_null()) out.push_back(&e);
  }
  return out;
}

TEST(RealTamperedCopies, DiagnosedAsTheManifestSaysAndRepaired) {
  const std::vector<const nlohmann::json*> entries = TamperedEntries();
  // Without this count an empty or shortened manifest would let the loop pass while checking less.
  ASSERT_EQ(entries.size(), 4u);
  for (const nlohmann::json* entry : entries) {
    const std::string file = (*entry)["file"].get<std::string>();
    SCOPED_TRACE(file);
    const nlohmann::json& tampered = (*entry)["tampered"];
    const fs::path path = test::kElfData / file;
    const std::string bytes = test::ReadFile(path);
    const std::string original = test::ReadFile(MadeFrom(tampered));
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(original.empty());

    const std::vector<Tampering> alone = DiagnoseFile(View(bytes));
    std::map<std::string, std::uint64_t> found;
    // emplace gives false for a kind already present, so a kind reported twice fails here instead
    // of vanishing in the map.
    for (const Tampering& t : alone) EXPECT_TRUE(found.emplace(t.kind, t.offset).second) << t.kind;
    std::map<std::string, std::uint64_t> want;
    for (const auto& [kind, offset] : tampered["offsets"].items()) {
      want.emplace(kind, offset.get<std::uint64_t>());
    }
    EXPECT_EQ(found, want);
    std::vector<std::string> kinds = tampered["kinds"].get<std::vector<std::string>>();
    // The map yields its kinds in sorted order, so the manifest's list must be sorted to compare
    // equal.
    std::sort(kinds.begin(), kinds.end());
    std::vector<std::string> foundKinds;
    for (const auto& [kind, offset] : found) foundKinds.push_back(kind);
    EXPECT_EQ(foundKinds, kinds);

    // A whole run knows p_blocksize exactly: its repair is the original.
    test::TestEngine run;
    run.Run(path);
    EXPECT_TRUE(run.engine.findings.repairable);
    const std::optional<std::string> repaired =
        RepairFile(View(bytes), run.engine.findings.tampering);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(test::FirstDifference(*repaired, original), -1);

    // On their own, the bytes repair to the original but for p_blocksize.
    const std::optional<std::string> repairedAlone = RepairFile(View(bytes), alone);
    ASSERT_TRUE(repairedAlone);
    std::string want2 = original;
    // Entries without a "layout" get no allowance: their repair must match the original in full.
    if (entry->contains("layout")) {
      const test::ElfSample sample{file, *entry};
      // p_info holds three 4-byte fields, p_progid, p_filesize and p_blocksize, so the last one
      // starts at offset 8.
      const auto block = static_cast<std::size_t>(sample.Layout("p_info") + 8);
      // Takes the four bytes from the repair itself, which removes them from the comparison; a
      // difference anywhere else still fails.
      test::Overwrite(want2, block, repairedAlone->substr(block, 4));
    }
    EXPECT_EQ(test::FirstDifference(*repairedAlone, want2), -1);
  }
}

TEST(RealTamperedCopies, CutAnywhereDiagnoseSafely) {
  // A copy cut at every third byte: no crash, and a repair, when one is
  // given, never grows the file and holds.
  for (const char* file :
       {"tampered/small-armel-upx423-ops", "tampered/small-mips-upx423-pinfo-tail",
        "tampered/upx423-lzma-gui-x86-renamed-nomagic.exe"}) {
    SCOPED_TRACE(file);
    const std::string bytes = test::ReadFile(test::kElfData / file);
    ASSERT_FALSE(bytes.empty());
    // Starts with the empty file. The full length is reached only when the size is a multiple of
    // 3.
    for (std::size_t cut = 0; cut <= bytes.size(); cut += 3) {
      const std::string prefix = bytes.substr(0, cut);
      const std::vector<Tampering> found = DiagnoseFile(View(prefix));
      const std::optional<std::string> repaired = RepairFile(View(prefix), found);
      // Giving no repair is a valid answer for a cut file; the checks below apply to a repair that
      // was given.
      if (!repaired) continue;
      EXPECT_LE(repaired->size(), prefix.size()) << cut;
      // Diagnosing the repaired bytes again must leave nothing repairable. Findings without a
      // repair may remain, so the list need not be empty.
      EXPECT_FALSE(Repairable(DiagnoseFile(View(*repaired)))) << cut;
    }
  }
}

TEST(NoFalseAlarm, IntactSamples) {
  std::size_t files = 0;
  for (const test::ElfSample& s : test::IntactElfSamples()) {
    EXPECT_TRUE(DiagnoseFile(View(s.Bytes())).empty()) << s.file;
    ++files;
  }
  for (const std::string& name : test::PeSampleNames()) {
    EXPECT_TRUE(DiagnoseFile(View(test::ReadFile(test::kPeData / name))).empty()) << name;
    ++files;
  }
  // A lower bound over both sample lists, so that lists that come back empty or short do not pass
  // unnoticed.
  EXPECT_GE(files, 24u);
}

// The regular files of the folder (no links) in name order, at most `limit`,
// none larger than `maxSize`; with `elfOnly` only those with the ELF magic.
std::vector<fs::path> FilesIn(const fs::path& folder, std::size_t limit, std::uintmax_t maxSize,
                              bool elfOnly) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Directory order is unspecified, so the whole folder is listed and sorted before the limit
  // applies; otherwise the files chosen could differ between machines.
  std::vector<fs::path> all;
  // The error_code forms do not throw on a missing or unreadable folder: the loop ends and the
  // list stays empty, which the callers turn into a skipped test.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    all.push_back(it->path());
  }
  std::sort(all.begin(), all.end());
  for (const fs::path& path : all) {
    if (out.size() >= limit) break;
    std::error_code e;
    // symlink_status does not follow links, so a link is not a regular file here. When file_size
    // fails it returns the largest value, which also drops the file.
    if (!fs::is_regular_file(fs::symlink_status(path, e)) || fs::file_size(path, e) > maxSize ||
        e) {
      continue;
    }
    if (elfOnly) {
      std::ifstream in(path, std::ios::binary);
      char magic[4] = {};
      // A file shorter than four bytes, or one that cannot be opened, fails the read and is left
      // out. The literal is split because the E would otherwise count as a hex digit of the
      // escape.
      if (!in.read(magic, 4) || std::string(magic, 4) !=
                                    "\x7F"
                                    "ELF")
        continue;
    }
    // Only accepted files count towards the limit, not the links, large files or scripts passed
    // over.
    out.push_back(path);
  }
  return out;
}

TEST(NoFalseAlarm, ClamAvTestFiles) {
  const fs::path folder = "/usr/share/clamav-testfiles";
  // 64 << 20 is 64 MiB. Files of any format are taken, since a file that is not packed must give
  // no finding either.
  const std::vector<fs::path> files = FilesIn(folder, 1000, std::uintmax_t{64} << 20, false);
  if (files.empty()) GTEST_SKIP() << folder << " is not installed";
  for (const fs::path& path : files) {
    const std::string bytes = test::ReadFile(path);
    EXPECT_TRUE(DiagnoseFile(View(bytes)).empty()) << path;
  }
}

TEST(NoFalseAlarm, SystemPrograms) {
  constexpr std::size_t kMostFiles = 400;
  const std::vector<fs::path> files =
      FilesIn("/usr/bin", kMostFiles, std::uintmax_t{8} << 20, true);
  if (files.empty()) GTEST_SKIP() << "no ELF program in /usr/bin";
  for (const fs::path& path : files) {
    const std::string bytes = test::ReadFile(path);
    if (bytes.empty()) continue;  // unreadable
    EXPECT_TRUE(DiagnoseFile(View(bytes)).empty()) << path;
  }
}

TEST(TamperingReport, TheTamperedArmelCopysLines) {
  const std::string bytes = test::ReadFile(test::kElfData / "tampered" / "small-armel-upx423-ops");
  const std::vector<std::string> lines = test::ReportLines(bytes, "small-armel-upx423-ops");
  const std::vector<std::string> want = {
      " UPX loader found (Modified)",     " Version: 14",        " File type: linux/elf32_armel",
      " Compression method: NRV2B_8",     " Filter: ct24arm_le", " Compression Level: 8",
      " Original file size: 32312 bytes",
  };
  const auto verdict = std::find(lines.begin(), lines.end(), want.front());
  ASSERT_NE(verdict, lines.end());
  // Enough lines must follow the verdict, or the range built below would run past the end.
  ASSERT_GE(lines.end() - verdict, static_cast<std::ptrdiff_t>(want.size()));
  // Compares one unbroken run of lines, so a line missing, added or out of order within the block
  // fails.
  EXPECT_EQ(std::vector<std::string>(verdict, verdict + static_cast<std::ptrdiff_t>(want.size())),
            want);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), " ELF: ARM, 32-bit, little-endian, entry 000194DC"),
      lines.end());

  std::vector<std::string> tampered;
  for (const std::string& line : lines) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (line.rfind(" Tampered: ", 0) == 0) tampered.push_back(line);
  }
  // The full list is compared, so an extra finding fails as well. The lines come in rising offset
  // order: 98, 1560, 1568.
  EXPECT_EQ(tampered,
            (std::vector<std::string>{
                " Tampered: l_info_magic at 00000098: found 4F 50 53 21 (\"OPS!\"), expected 55 "
                "50 58 21 (\"UPX!\")",
                " Tampered: end_marker_magic at 00001560: found 4F 50 53 21 (\"OPS!\"), expected "
                "55 50 58 21 (\"UPX!\")",
                " Tampered: pack_header_magic at 00001568: found 4F 50 53 21 (\"OPS!\"), "
                "expected 55 50 58 21 (\"UPX!\")",
            }));
}

TEST(TamperingReport, IntactSamplesHaveNoTamperedLine) {
  for (const char* file : {"small-armel-upx423", "small-mips-upx396", "small-amd64-upx423-lzma"}) {
    const std::vector<std::string> lines =
        test::ReportLines(test::ReadFile(test::kElfData / file), file);
    // Matches the whole line, so a verdict ending in "(Modified)" does not count.
    EXPECT_NE(std::find(lines.begin(), lines.end(), " UPX loader found"), lines.end()) << file;
    for (const std::string& line : lines) {
      // Any result other than 0 passes, including npos for a line without the text.
      EXPECT_NE(line.rfind(" Tampered: ", 0), 0u) << file << ": " << line;
    }
  }
}

}  // namespace
}  // namespace kestrune
