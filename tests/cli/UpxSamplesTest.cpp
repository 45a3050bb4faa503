// Reports of real files packed by the packer's releases 3.96 and 4.2.3
// (tests/data/upx), line by line. Each expected line is worked out from the
// sample's entry in manifest.json (what the packer listed and an independent
// PE reader saw) and from the file's bytes; offsets are 0-based.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Cli.h"

namespace kestrune {
namespace {

const std::filesystem::path kSamples = std::filesystem::path(KESTRUNE_TEST_DATA) / "upx";

struct SampleReport {
  const char* file;
  std::uintmax_t size;  // manifest "size"
  std::vector<std::string> lines;
};

// clang-format off
const SampleReport kReports[] = {
    {"upx423-gui-x64.exe", 8704, {
        " Open file: upx423-gui-x64.exe",
        // Section names UPX0 and UPX1, the loader sequence 83 EE FC 11 DB at 0x1979, no
        // scrambler. The entry code 53 56 57 55 48 8D 35 ... 48 8D BE ... matches the row
        // "3.91 - 4.x (win64)", a loader start: no " (Heuristic)".
        " UPX loader found",
        // packer_listing: header_version 13, format "win64/pe" (code 36), method 2, filter
        // 0x49 (73), level 8, unpacked_size 16896.
        " Version: 13",
        " File type: win64/pe",
        " Compression method: NRV2B_LE32",
        " Filter: ctok32_e8e9_bswap_le",
        " Compression Level: 8",
        " Original file size: 16896 bytes",
        // "4.23" (packer_release 4.2.3) before the 0x00 at 0x204 that precedes the magic;
        // after the built-in table's last release and above 2.
        " Loader version: 4.23 (New version)",
        // No overlay line: 1024 + raw sizes 0 + 0x1C00 + 0x400 = 0x2400, beyond the file's
        // 8704 bytes. entry_rva 0xE750 lies in UPX1 (virtual 0xD000, raw data at 0x200).
        " Entrypoint section: UPX1",
        // kind PE32+: image_base 5368709120 and the addresses in 16 digits;
        // size_of_image 65536 in 8.
        " Image Base: 0000000140000000",
        " Size Of Image: 00010000",
        // The executable form 6A 00 48 39 C4 75 F9 48 83 EC 80 E9 at 0x1BA0: its displacement
        // ends before 0x1BB0, so 0x1BB0 + (0xD000 - 0x200) + 0x140000000 = 0x14000E9B0
        // follows the jump, which stands 5 bytes before.
        " Jmp to OEP: 000000014000E9AB",
        // Displacement 00 2B FF FF = -0xD500: 0x14000E9B0 - 0xD500, the manifest's oep64.
        " OEP: 00000001400014B0",
        // The one stream at the address the loader names decompresses to exactly its size.
        " Packed data: intact (1 blocks)",
        " Done",
    }},
    {"upx396-lzma-gui-x64.exe", 10240, {
        " Open file: upx396-lzma-gui-x64.exe",
        // LZMA: no loader sequence 83 EE FC 11 DB, nor the other one, nor the banner. The
        // first "UPX!" (0x205) follows "3.96" and a zero byte: ".96" is numeric.
        " UPX loader found",
        // packer_listing: 13, "win64/pe", method 14, filter 0x49, level 8, 16896.
        " Version: 13",
        " File type: win64/pe",
        " Compression method: LZMA",
        " Filter: ctok32_e8e9_bswap_le",
        " Compression Level: 8",
        " Original file size: 16896 bytes",
        // "3.96" (packer_release 3.96) before the 0x00 at 0x204.
        " Loader version: 3.96 (New version)",
        // 1024 + 0 + 0x2200 + 0x400 = 0x2A00, beyond the 10240 bytes. entry_rva 0xE4D0 lies
        // in UPX1 (virtual 0xD000, raw data at 0x200).
        " Entrypoint section: UPX1",
        // image_base 5368709120; size_of_image 69632.
        " Image Base: 0000000140000000",
        " Size Of Image: 00011000",
        // The executable form at 0x22A4: 0x22B4 + 0xCE00 + 0x140000000 = 0x14000F0B4.
        " Jmp to OEP: 000000014000F0AF",
        // Displacement FC 23 FF FF = -0xDC04: the manifest's oep64.
        " OEP: 00000001400014B0",
        " Packed data: intact (1 blocks)",
        " Done",
    }},
    {"upx423-mylib-x64.dll", 6656, {
        " Open file: upx423-mylib-x64.dll",
        // UPX0, UPX1 and 83 EE FC 11 DB (0x1451). The entry code 48 89 4C 24 08 ... 80 FA 01
        // 0F 85 ... matches "3.91 - 4.x (win64 DLL)": no " (Heuristic)".
        " UPX loader found",
        // packer_listing: 13, "win64/pe", method 2, filter 0x49, level 8, 12288.
        " Version: 13",
        " File type: win64/pe",
        " Compression method: NRV2B_LE32",
        " Filter: ctok32_e8e9_bswap_le",
        " Compression Level: 8",
        " Original file size: 12288 bytes",
        " Loader version: 4.23 (New version)",
        // 1024 + 0 + 0x1600 + 0x200 = 0x1C00, beyond the 6656 bytes. entry_rva 0xE210 lies in
        // UPX1 (virtual 0xD000, raw data at 0x200).
        " Entrypoint section: UPX1",
        // image_base 10831921152; size_of_image 65536.
        " Image Base: 0000000285A20000",
        " Size Of Image: 00010000",
        // No executable form; the DLL form 48 8B 4C 24 08 E9 at 0x1692:
        // 0x169C + 0xCE00 + 0x285A20000 = 0x285A2E49C follows the jump.
        " Jmp to OEP: 0000000285A2E497",
        // Displacement 84 2E FF FF = -0xD17C: the manifest's oep64.
        " OEP: 0000000285A21320",
        " Packed data: intact (1 blocks)",
        " Done",
    }},
    {"upx423-lzma-gui-x86.exe", 10240, {
        " Open file: upx423-lzma-gui-x86.exe",
        // As for the 64-bit LZMA file: the first "UPX!" (0x1F5) follows "4.23" and a zero.
        " UPX loader found",
        // packer_listing: 13, "win32/pe", method 14, filter 0x26 (38), level 8, 16384.
        " Version: 13",
        " File type: win32/pe",
        " Compression method: LZMA",
        " Filter: cto32_e8e9_bswap_le",
        " Compression Level: 8",
        " Original file size: 16384 bytes",
        " Loader version: 4.23 (New version)",
        // 1024 + 0 + 0x2200 + 0x400 = 0x2A00, beyond the 10240 bytes. entry_rva 0xD570 lies
        // in UPX1 (virtual 0xC000, raw data at 0x200).
        " Entrypoint section: UPX1",
        // kind PE32: 8 digits. image_base 4194304; size_of_image 65536.
        " Image Base: 00400000",
        " Size Of Image: 00010000",
        // The 32-bit long form 6A 00 39 C4 75 ?? 83 EC 80 E9 at 0x2344:
        // 0x2352 + (0xC000 - 0x200) + 0x400000 = 0x40E152 follows the jump.
        " Jmp to OEP: 0040E14D",
        // Displacement 4E 33 FF FF: 0x40E152 + 0xFFFF334E wraps to the manifest's oep.
        " OEP: 004014A0",
        " Packed data: intact (1 blocks)",
        " Done",
    }},
    {"upx423-hello-dos.exe", 2813, {
        " Open file: upx423-hello-dos.exe",
        // kind DOS-EXE, no PE. No loader sequence or banner; the first "UPX!" (0x55) follows
        // 80 55 CB 00, not numeric; for a file that is no PE that is a found loader.
        " UPX loader found",
        // packer_listing: 13, format "dos/exe" (code 3), method 3, level 8. Filter byte
        // (0x71) 8C: no name; format 3 carries no original size.
        " Version: 13",
        " File type: dos/exe",
        " Compression method: NRV2B_8",
        " Compression Level: 8",
        // No version text (80 55 CB 00 before the magic's zero is not numeric), no
        // signature label: no loader version line. No image lines for a file that is no PE.
        " Done",
    }},
};
// clang-format on

TEST(UpxSamples, EachReportLineByLine) {
  for (const SampleReport& r : kReports) {
    const std::filesystem::path sample = kSamples / r.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(sample)) << sample;
    ASSERT_EQ(std::filesystem::file_size(sample), r.size)
        << "not the sample worked out: " << r.file;
    EXPECT_EQ(test::CliReportLines(sample), r.lines) << r.file;
  }
}

// The text of a manifest field within one file's entry, or "" without it.
std::string Field(const std::string& entry, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const std::size_t at = entry.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return entry.substr(start, entry.find('"', start) - start);
}

// For every file of the manifest with an original entry point, the report's
// OEP line names it: oep64 for a 64-bit image, oep otherwise.
TEST(UpxSamples, TheOepIsTheManifests) {
  std::ifstream in(kSamples / "manifest.json");
  const std::string manifest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string fileKey = "\"file\": \"";
  int checked = 0;
  for (std::size_t at = manifest.find(fileKey); at != std::string::npos;) {
    const std::size_t next = manifest.find(fileKey, at + 1);
    const std::string entry = manifest.substr(at, next - at);
    at = next;
    const std::string file = Field(entry, "file");
    const std::string oep =
        Field(entry, "kind") == "PE32+" ? Field(entry, "oep64") : Field(entry, "oep");
    if (oep.empty()) continue;
    const std::vector<std::string> lines = test::CliReportLines(kSamples / file);
    EXPECT_NE(std::find(lines.begin(), lines.end(), " OEP: " + oep), lines.end()) << file;
    ++checked;
  }
  EXPECT_EQ(checked, 4) << "the manifest names four PE files";
}

}  // namespace
}  // namespace kestrune
