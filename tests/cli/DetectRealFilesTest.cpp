// Real packed files from Debian's clamav-testfiles: the verdict each one
// earns, and which part of the decision gives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Cli.h"

namespace kestrune {
namespace {

const std::filesystem::path kSamples = "/usr/share/clamav-testfiles";

struct Sample {
  const char* file;
  const char* verdict;
};

// clang-format off
const Sample kSampleVerdicts[] = {
    // UPX0, UPX1 and 83 EE FC 11 DB in the file, no scrambler; entry starts 60, so no suffix.
    {"clam-upx.exe",       " UPX loader found"},
    // UPX-packed AutoIt programs: UPX0, UPX1 and 83 EE FC 11 DB; entry starts 60.
    {"clam.ea05.exe",      " UPX loader found"},
    {"clam.ea06.exe",      " UPX loader found"},
    // yC over UPX: UPX0 and UPX1 but no loader sequence and no banner; the first "UPX!"
    // (character 993) follows ".01" and a zero byte, numeric text.
    {"clam-yc.exe",        " UPX loader found"},
    // The other packers leave no "UPX" text, no loader sequence and no scrambler evidence,
    // and their entry code matches no signature: nothing speaks for a UPX loader.
    {"clam-aspack.exe",    " UPX loader not found"},
    {"clam-fsg.exe",       " UPX loader not found"},
    {"clam-mew.exe",       " UPX loader not found"},
    {"clam-nsis.exe",      " UPX loader not found"},
    {"clam-pespin.exe",    " UPX loader not found"},
    {"clam-petite.exe",    " UPX loader not found"},
    {"clam-upack.exe",     " UPX loader not found"},
    {"clam-wwpack.exe",    " UPX loader not found"},
    {"clam.exe",           " UPX loader not found"},
    {"clam_IScab_ext.exe", " UPX loader not found"},
    {"clam_IScab_int.exe", " UPX loader not found"},
    {"clam_ISmsi_ext.exe", " UPX loader not found"},
    {"clam_ISmsi_int.exe", " UPX loader not found"},
};
// clang-format on

TEST(DetectRealFilesCli, EachSampleGetsTheVerdictItsContentsImply) {
  for (const Sample& s : kSampleVerdicts) {
    const std::filesystem::path path = kSamples / s.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path))
        << path << " is missing: install Debian's clamav-testfiles";
    const std::vector<std::string> lines = test::CliReportLines(path);
    ASSERT_GE(lines.size(), 3u) << s.file;
    EXPECT_EQ(lines[0], std::string(" Open file: ") + s.file);
    EXPECT_EQ(lines[1], s.verdict) << s.file;
    if (std::string(s.verdict) == " UPX loader not found") {
      EXPECT_EQ(lines.size(), 3u) << s.file << ": the report closes after the verdict";
    }
    EXPECT_EQ(lines.back(), " Done") << s.file;
  }
}

}  // namespace
}  // namespace kestrune
