// The report of a real UPX-packed file, Debian's clamav-testfiles sample,
// line by line. Each expectation is worked out from the file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Cli.h"

namespace kestrune {
namespace {

TEST(RealSample, ClamUpxReport) {
  const std::filesystem::path sample = "/usr/share/clamav-testfiles/clam-upx.exe";
  ASSERT_TRUE(std::filesystem::exists(sample)) << "install clamav-testfiles";
  ASSERT_EQ(std::filesystem::file_size(sample), 3072u) << "not the sample worked out below";
  const std::vector<std::string> expected = {
      " Open file: clam-upx.exe",
      // Sections UPX0, UPX1, .rsrc and entry code 60 BE ...: no scrambler rule
      // holds. The file holds UPX0, UPX1 and 83 EE FC 11 DB (offset 0x744),
      // and the entry point starts with 60: no " (Heuristic)".
      " UPX loader found",
      // 00 "UPX!" at 0x3DF; the magic at 0x3E0, its version byte (0x3E4) 0D.
      " Version: 13",
      // Format byte (0x3E5) 09.
      " File type: win32/pe",
      // Method byte (0x3E6) 02.
      " Compression method: NRV2B_LE32",
      // Filter byte (0x3FC) 26 = 38.
      " Filter: cto32_e8e9_bswap_le",
      // Level byte (0x3E7) 08.
      " Compression Level: 8",
      // Bytes 0x3F8..0x3FB 00 1A 00 00: little-endian 0x1A00.
      " Original file size: 6656 bytes",
      // "3.01" stands before the 0x00 at 0x3DF; the entry point matches the
      // signature labelled "0.89.6 - 3.x", which differs; "3.01" is in the table.
      " Loader version: 3.01 (31 Jul 2007)",
      // No overlay line: 1024 + raw sizes 0 + 0x600 + 0x200 = 3072, the file's
      // size. Entry point 0x6320 lies in UPX1 (0x6000, raw data at 0x400).
      " Entrypoint section: UPX1",
      " Image Base: 00400000",
      " Size Of Image: 00008000",
      // The long form 6A 00 39 C4 75 FA 83 EC 80 E9 at 0x8A2: the jump ends at
      // 0x8B0, so 0x8B0 + 0x5C00 + 0x400000 = 0x4064B0 follows it and the
      // jump stands at 0x4064B0 - 5.
      " Jmp to OEP: 004064AB",
      // Displacement 70 AB FF FF: 0x4064B0 + 0xFFFFAB70 wraps to 0x401020.
      " OEP: 00401020",
      " Packed data: intact (1 blocks)",
      " Done",
  };
  EXPECT_EQ(test::CliReportLines(sample), expected);
}

}  // namespace
}  // namespace kestrune
