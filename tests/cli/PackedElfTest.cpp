// Packed Linux programs and tampered copies as a user meets them on the
// command line: the report's added lines, the JSON, --repair-to, and the
// options that bound or skip the decoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Cli.h"

namespace kestrune {
namespace {

using nlohmann::json;
using test::ReadFile;
using test::RunCli;

// Runs the command on Linux programs packed by UPX and on altered copies of them, and compares the
// text report, the JSON and the files written with known results. The altered copies lie in
// "tampered", the untouched packed files one folder up and the unpacked programs in "unpacked".
// The tests for --repair-to and --unpack-to write to a temporary folder and then run again over
// it, since files already there have to survive.
const std::filesystem::path kElf = std::filesystem::path(KESTRUNE_TEST_DATA) / "upx-elf";
const std::filesystem::path kTampered = kElf / "tampered";

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t count) {
  // min keeps the start inside the vector: with fewer lines than asked for, all of them come back.
  // The cast makes the count signed before it is subtracted from the iterator.
  return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

TEST(PackedElf, ReportLinesOfAnIntactAndATamperedProgram) {
  // The manifest: big-endian MIPS, entry 4326720, orig_entry 4195696; the
  // blocks: the headers, two PT_LOADs and the gap between them.
  EXPECT_EQ(
      Tail(test::CliReportLines(kElf / "small-mips-upx423"), 5),
      (std::vector<std::string>{" Loader version: 4.23 (New version)",
                                " ELF: MIPS, 32-bit, big-endian, entry 00420540", " OEP: 00400570",
                                " Packed data: intact (4 blocks)", " Done"}));
  // Every "UPX!" replaced by "OPS!": found structurally, the header read at
  // its place (manifest offsets 152, 5472, 5480).
  EXPECT_EQ(test::CliReportLines(kTampered / "small-armel-upx423-ops"),
            (std::vector<std::string>{
                " Open file: small-armel-upx423-ops",
                " UPX loader found (Modified)",
                " Version: 14",
                " File type: linux/elf32_armel",
                " Compression method: NRV2B_8",
                " Filter: ct24arm_le",
                " Compression Level: 8",
                " Original file size: 32312 bytes",
                " Loader version: 4.23 (New version)",
                " ELF: ARM, 32-bit, little-endian, entry 000194DC",
                " OEP: 00010384",
                " Packed data: intact (5 blocks)",
                " Tampered: l_info_magic at 00000098: found 4F 50 53 21 (\"OPS!\"), expected 55 "
                "50 58 21 (\"UPX!\")",
                " Tampered: end_marker_magic at 00001560: found 4F 50 53 21 (\"OPS!\"), expected "
                "55 50 58 21 (\"UPX!\")",
                " Tampered: pack_header_magic at 00001568: found 4F 50 53 21 (\"OPS!\"), expected "
                "55 50 58 21 (\"UPX!\")",
                " Done",
            }));
}

TEST(PackedElf, JsonOfATamperedProgram) {
  const test::CliResult r =
      RunCli({"--json", (kTampered / "small-mips-upx423-pinfo-tail").string()});
  const json j = json::parse(r.out);
  EXPECT_EQ(j["schema"], 3);
  EXPECT_EQ(j["elf"]["machine_name"], "MIPS");
  EXPECT_EQ(j["elf"]["endian"], "big");
  EXPECT_EQ(j["elf"]["packed"]["p_info"], 160);
  // This four-byte word at 5644 ends at 5648, which is where the trailing bytes reported below
  // begin.
  EXPECT_EQ(j["elf"]["packed"]["overlay_offset_word"], 5644);
  EXPECT_EQ(j["oep"], 4195696);
  EXPECT_EQ(j["original"]["entry_hex"], "00400570");
  // Tampering and damage are judged apart: the fields around the packed data were changed, while
  // the data itself still decodes.
  EXPECT_EQ(j["packed_data"]["state"], "intact");
  // A fatal check, because the lines below index both entries.
  ASSERT_EQ(j["tampering"].size(), 2u);
  // p_blocksize as the packer wrote it: the largest PT_LOAD of version 14.
  EXPECT_EQ(j["tampering"][0],
            json::parse(R"({"kind": "p_info_sizes", "offset": 164, "offset_hex": "000000A4",
                            "size": 8, "found": "00 00 00 00 00 00 00 00",
                            "expected": "00 00 74 68 00 00 67 24"})"));
  EXPECT_EQ(j["tampering"][1]["kind"], "trailing_bytes");
  EXPECT_EQ(j["tampering"][1]["offset"], 5648);
  EXPECT_EQ(j["tampering"][1]["expected"], "");
  EXPECT_EQ(j["repairable"], true);
  // repairable says that a repair is possible. No --repair-to was given, so no copy was written
  // and its path is null.
  EXPECT_TRUE(j["repaired_to"].is_null());
}

TEST(PackedElf, RepairToWritesCopiesEqualToThePackersFiles) {
  // Neither of the two folders exists beforehand, so the run has to create the whole path.
  const std::filesystem::path out = test::TempDir() / "repaired" / "deeper";
  // Each altered file is paired with the packed file its repaired copy must equal. The last pair
  // is a Windows program, so repair is tested for both formats.
  const std::vector<std::pair<std::string, std::filesystem::path>> copies = {
      {"small-armel-upx423-ops", kElf / "small-armel-upx423"},
      {"small-mips-upx423-pinfo-tail", kElf / "small-mips-upx423"},
      {"small-arm64-upx423-shdr", kElf / "small-arm64-upx423"},
      {"upx423-lzma-gui-x86-renamed-nomagic.exe",
       std::filesystem::path(KESTRUNE_TEST_DATA) / "upx" / "upx423-lzma-gui-x86.exe"},
  };
  std::vector<std::string> args = {"--json", "--repair-to", out.string()};
  for (const auto& [name, original] : copies) args.push_back((kTampered / name).string());
  args.push_back((kElf / "small-i386-upx423").string());  // intact: no copy
  const std::string before = ReadFile(kTampered / "small-armel-upx423-ops");

  const test::CliResult r = RunCli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t line = 0;
  for (std::size_t end = r.out.find('\n'); end != std::string::npos;
       end = r.out.find('\n', end + 1)) {
    ++line;
  }
  // One line for each input: four altered files and the intact one make five, the intact one being
  // reported although it gets no copy.
  ASSERT_EQ(line, copies.size() + 1);
  for (const auto& [name, original] : copies) {
    // The comparison is with the packed file, byte for byte: repairing restores what the packer
    // wrote and does not unpack it.
    EXPECT_EQ(ReadFile(out / name), ReadFile(original)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "small-i386-upx423"));
  EXPECT_EQ(ReadFile(kTampered / "small-armel-upx423-ops"), before) << "the input is never written";
  const json first = json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(first["repaired_to"], (out / "small-armel-upx423-ops").string());

  // A second run never replaces a copy: an error for it, the others go on.
  std::filesystem::remove(out / "small-arm64-upx423-shdr");
  // The text "mine" differs from any repaired copy, so a run that replaced the file would be seen.
  // The other copy was removed just before, which leaves its name free for the second run to
  // write.
  std::ofstream(out / "small-armel-upx423-ops", std::ios::trunc) << "mine";
  const test::CliResult again =
      RunCli({"-q", "--repair-to", out.string(), (kTampered / "small-armel-upx423-ops").string(),
              (kTampered / "small-arm64-upx423-shdr").string()});
  EXPECT_EQ(again.status, 2);
  // The whole of standard error is compared, so the second file, which is written, must add no
  // message. The blocked file is named first to show that its error does not stop the run.
  EXPECT_EQ(again.err, "kestrune: " + (kTampered / "small-armel-upx423-ops").string() +
                           ": not repaired: " + (out / "small-armel-upx423-ops").string() +
                           " exists; not overwritten\n");
  EXPECT_EQ(ReadFile(out / "small-armel-upx423-ops"), "mine");
  EXPECT_EQ(ReadFile(out / "small-arm64-upx423-shdr"), ReadFile(kElf / "small-arm64-upx423"));
}

TEST(PackedElf, UnpackToWritesTheOriginalsOfTamperedAndIntactPrograms) {
  const std::filesystem::path out = test::TempDir() / "unpacked" / "deeper";
  // The first name is the input below kElf, the second the original program in "unpacked". An
  // altered file and its intact form share the same original.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tampered/small-armel-upx423-ops", "small-armel-upx423"},
      {"tampered/small-mips-upx423-pinfo-tail", "small-mips-upx423"},
      {"small-mips-upx423-lzma", "small-mips-upx423-lzma"},
  };
  std::vector<std::string> args = {"--json", "-q", "--summary", "--unpack-to", out.string()};
  for (const auto& [file, original] : files) args.push_back((kElf / file).string());
  std::string damaged = ReadFile(kElf / "small-i386-upx423");
  // One bit flipped at offset 172 + 12 + 5 = 189 leaves the length and all other bytes as they
  // were, yet the checksums no longer agree with the pack header's.
  damaged[172 + 12 + 5] ^= 1;
  const std::filesystem::path damagedPath = test::WriteFile("damaged/small-i386-upx423", damaged);
  args.push_back(damagedPath.string());
  const std::string plain = test::WriteFile("plain/notes.txt", "nothing packed\n").string();
  args.push_back(plain);

  const test::CliResult r = RunCli(args);
  EXPECT_EQ(r.status, 2) << r.err;
  for (const auto& [file, original] : files) {
    // A file written takes the last component of its input's path, so "tampered/" is dropped and
    // the outputs lie side by side in one folder.
    const std::filesystem::path written = out / std::filesystem::path(file).filename();
    EXPECT_EQ(ReadFile(written), ReadFile(kElf / "unpacked" / original)) << file;
    // Nobody runs what came out of a hostile file by accident.
    const auto perms = std::filesystem::status(written).permissions();
    // The mask keeps the three execute bits, for owner, group and others, and none may be set. The
    // read and write bits are left open.
    EXPECT_EQ(perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                       std::filesystem::perms::others_exec),
              std::filesystem::perms::none)
        << file;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "small-i386-upx423"));
  EXPECT_FALSE(std::filesystem::exists(out / "notes.txt"));
  // This is all of standard error: the damaged file is an error, while the text file with nothing
  // packed in it goes without a message.
  EXPECT_EQ(r.err, "kestrune: " + damagedPath.string() +
                       ": not unpacked: the packed data is damaged (checksums of the packed and "
                       "the unpacked data differ from the pack header's)\n");
  std::vector<json> lines;
  for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(json::parse(r.out.substr(start, end - start)));
  }
  // Three unpacked files, the damaged one, the text file and the summary make six lines. The
  // indexes below rely on that order, with the damaged file at 3, the text file at 4 and the
  // summary at 5.
  ASSERT_EQ(lines.size(), files.size() + 3);
  EXPECT_EQ(lines[0]["unpacked_to"], (out / "small-armel-upx423-ops").string());
  EXPECT_TRUE(lines[0]["unpack_error"].is_null());
  EXPECT_TRUE(lines[3]["unpacked_to"].is_null());
  EXPECT_EQ(lines[3]["packed_data"]["checksums"]["state"], "mismatch");
  EXPECT_TRUE(lines[4]["unpack_error"].is_null()) << "nothing packed, nothing asked";
  EXPECT_EQ(lines[5]["unpacked"], 3);
  // The text file counts neither as unpacked nor as failed, so the two numbers add up to four for
  // five inputs.
  EXPECT_EQ(lines[5]["unpack_failed"], 1);

  // A second run never replaces what is there.
  const test::CliResult again =
      RunCli({"-q", "--unpack-to", out.string(), (kElf / "small-mips-upx423-lzma").string()});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("exists; not overwritten"), std::string::npos) << again.err;
  // The input has nothing packed and gave no unpack error above, so the status 2 comes from the
  // two options being used together.
  EXPECT_EQ(RunCli({"--no-decompress", "--unpack-to", out.string(), plain}).status, 2)
      << "unpacking needs decoding";
}

TEST(PackedElf, DecodingCanBeBoundedOrLeftOut) {
  const std::string file = (kElf / "small-amd64-upx423-lzma").string();
  const std::vector<std::string> plain = test::CliReportLines(file);
  EXPECT_EQ(Tail(plain, 3), (std::vector<std::string>{" OEP: 0000000000401200",
                                                      " Packed data: intact (9 blocks)", " Done"}));

  // The original file is 40392 bytes: over a 1 KiB limit, judged without decoding.
  const test::CliResult bounded = RunCli({"--no-timestamps", "--max-unpacked", "1K", file});
  EXPECT_NE(bounded.out.find(" Packed data: implausible"), std::string::npos) << bounded.out;
  // The OEP is found by decoding, so a file over the limit loses that line as well.
  EXPECT_EQ(bounded.out.find(" OEP: "), std::string::npos);

  // Without decoding: the specified lines and the ELF facts, nothing decoded.
  const test::CliResult left = RunCli({"--no-timestamps", "--no-decompress", file});
  EXPECT_EQ(left.out.find(" Packed data: "), std::string::npos);
  EXPECT_EQ(left.out.find(" OEP: "), std::string::npos);
  // The match runs on over the newline to " Done", which shows that no line comes between them.
  // The entry comes from the ELF header and can be read without decoding.
  EXPECT_NE(left.out.find(" ELF: x86-64, 64-bit, little-endian, entry 000000000040B738\n Done"),
            std::string::npos)
      << left.out;
}

}  // namespace
}  // namespace kestrune
