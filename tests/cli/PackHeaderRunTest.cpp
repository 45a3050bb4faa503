// Whole runs through `kestrune --no-timestamps` on small files built here,
// one for each kind of run the pack header stages take part in. Every
// expected line is worked out from the bytes placed in the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Cli.h"
#include "support/PeBuilder.h"
#include "support/RunFixtures.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::CliReportLines;
using test::PeBuilder;
using test::WriteFile;

const std::string& kZero = test::kZeroByte;
using test::Header;
using test::kDelphiLoader;

TEST(PackHeaderRun, UpxStylePeWithHeaderLoaderAndJump) {
  const std::string file = test::UpxStylePe();
  const std::vector<std::string> expected = {
      " Open file: upx-style.exe",
      // UPX0, UPX1 and 83 EE FC 11 DB in the file, no scrambler; the entry
      // point starts with 60, so no " (Heuristic)".
      " UPX loader found",
      // The 0x00-prefixed magic at 0x1005: version 13, format 9, method 8,
      // level 9, size 00 10 00 00 little-endian, filter 38.
      " Version: 13",
      " File type: win32/pe",
      " Compression method: NRV2E_LE32",
      " Filter: cto32_e8e9_bswap_le",
      " Compression Level: 9",
      " Original file size: 4096 bytes",
      // "1.24" before the 0x00 of that magic; the label differs; in the table.
      " Loader version: 1.24 (07 Nov 2002)",
      // 1024 + raw sizes 0 + 0x1000 = 0x1400; the file is 0x1410 bytes.
      " Overlay data start at: 1400h",
      " Entrypoint section: UPX1",
      " Image Base: 00400000",
      " Size Of Image: 00006000",
      // The jump ends at offset 0x1356: 0x1356 + (0x5000 - 0x400) + 0x400000
      // = 0x405F56 follows it; 0x405F56 - 5 = 0x405F51 is the jump itself.
      " Jmp to OEP: 00405F51",
      // 0x405F56 + 0xFFFFB0AA wraps to 0x401000, inside the range check.
      " OEP: 00401000",
      " Done",
  };
  EXPECT_EQ(CliReportLines(WriteFile("run/upx-style.exe", file)), expected);
}

TEST(PackHeaderRun, PeWithAScrambler) {
  const std::string file = test::ScrambledPe();
  const std::vector<std::string> expected = {
      " Open file: scrambled.exe",
      // No UPX0: the loader sequence sends the verdict to the magic test,
      // which finds "UPX!"; the entry point starts with 60.
      " UPX loader found",
      " Version: 12",
      " File type: win32/pe",
      " Compression method: NRV2B_LE32",
      " Filter: Null",
      " Compression Level: 10",
      // Little-endian 34,603,008 is out of range; big-endian 0x1002.
      " Original file size: 4098 bytes",
      // Sections rr01 and rr02.
      " HACK-UPX found",
      // "x.yz" is not numeric and there is no banner: the signature label.
      " Loader version: 0.89.6 - 3.x (Delphi) (Heuristic)",
      // No overlay (the file is 1024 + 0x200 bytes long) and no jump: no
      // image lines.
      " Done",
  };
  EXPECT_EQ(CliReportLines(WriteFile("run/scrambled.exe", file)), expected);
}

TEST(PackHeaderRun, FileThatIsNoPeWithAHeader) {
  const std::string file = test::NoPeWithHeader();
  const std::vector<std::string> expected = {
      " Open file: packed.elf",
      // No loader evidence; the first "UPX!" (at character 66) has ".02" and
      // a zero character before it, which is numeric.
      " UPX loader found",
      " Version: 13",
      " File type: linux/elf_i386",
      " Compression method: LZMA",
      " Filter: ctok32_e8e9_bswap_le",
      " Compression Level: 8",
      " Original file size: 16777216 bytes",
      // "3.02" is not in the table and its leading value is above 2.
      " Loader version: 3.02 (New version)",
      // No PE: no image lines.
      " Done",
  };
  EXPECT_EQ(CliReportLines(WriteFile("run/packed.elf", file)), expected);
}

TEST(PackHeaderRun, FilesWithoutUpxText) {
  // The entry-point signature labelled "0.70"; a pack header with its magic in
  // small letters, which the stage does not look for without "UPX".
  const std::string signed070 =
      PeBuilder()
          .EntryPoint(0x2000)
          .Section("CODE", 0x2000, 0x1000, 0x400, 0x200)
          .At(0x400, Bytes("60 E8 00 00 00 00 58 83 E8 3D 50 8D B8 00 00 00 FF 57 66 81 87"
                           "00 00 00 00 00 00 8D B0 EC 01 00 00 83 CD FF 31 DB EB 07 90"
                           "8A 06 46 88 07 47 01 DB 75 07"))
          .At(0x500, kZero + Header(13, 9, 8, 9, "00 10 00 00", 38, "upx!"))
          .Build();
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain.exe",
       signed070,
       {" Open file: plain.exe",
        // No "UPX" (exact case) and no loader sequence; a signature label.
        " UPX loader found (Heuristic)",
        // No pack header line: the stage's gate is closed.
        // No "UPX!", " Quarin" or " the UPX": the label.
        " Loader version: 0.70 (Heuristic)",
        // No 60 E9 or 61 E9 anywhere: no image lines.
        " Done"}},
      {"notes.txt",
       "nothing packed here, not even in upx! letters",
       {" Open file: notes.txt",
        // No PE, so no label: the run ends at the verdict.
        " UPX loader not found", " Done"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CliReportLines(WriteFile(std::string("run/") + c.name, c.bytes)), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kestrune
