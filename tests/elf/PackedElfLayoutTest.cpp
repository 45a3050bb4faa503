// Where the packer's structures stand in a packed ELF file, on every sample
// (tampered copies too), and no layout where the file does not show it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "elf/ElfBuilder.h"
#include "elf/ElfSamples.h"
#include "kestrune/elf/ElfReader.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {
namespace {

using test::View;
std::optional<PackedElfLayout> Locate(const std::string& bytes) {
  const std::optional<ElfHeader> elf = ReadElfHeader(View(bytes));
  if (!elf) return std::nullopt;
  const std::optional<PackedElfStructure> packed = LocatePackedElf(View(bytes), *elf);
  if (!packed) return std::nullopt;
  return packed->layout;
}

TEST(PackedElfLayout, EverySampleAsTheManifestSays) {
  for (const test::ElfSample& s : test::ElfSamples()) {
    SCOPED_TRACE(s.file);
    const std::string bytes = s.Bytes();
    const std::optional<PackedElfLayout> layout = Locate(bytes);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->lInfo, s.Layout("l_info"));
    EXPECT_EQ(layout->pInfo, s.Layout("p_info"));
    EXPECT_EQ(layout->firstBInfo, s.Layout("first_b_info"));
    EXPECT_EQ(layout->endMarker, s.Layout("end_marker"));
    EXPECT_EQ(layout->packHeader, s.Layout("pack_header"));
    EXPECT_EQ(layout->overlayWord, s.Layout("overlay_offset_word"));
    if (s.Tampered()) {
      // The sizes as the copy holds them.
      const auto pInfo = static_cast<std::size_t>(s.Layout("p_info"));
      EXPECT_EQ(layout->fileSize, test::Decoded(bytes, pInfo + 4, 4, s.BigEndian()));
      EXPECT_EQ(layout->blockSize, test::Decoded(bytes, pInfo + 8, 4, s.BigEndian()));
    } else {
      EXPECT_EQ(layout->fileSize, s.FileSize());
      EXPECT_EQ(layout->blockSize, s.BlockSize());
      // The packer wrote the last word: p_info's offset.
      EXPECT_EQ(layout->overlayWord + 4, bytes.size());
    }
    const auto lInfo = static_cast<std::size_t>(s.Layout("l_info"));
    EXPECT_EQ(layout->loaderSize, test::Decoded(bytes, lInfo + 8, 2, s.BigEndian()));
    EXPECT_EQ(layout->lVersion, static_cast<std::uint8_t>(bytes[lInfo + 10]));
    EXPECT_EQ(layout->lFormat, static_cast<std::uint8_t>(bytes[lInfo + 11]));
  }
}

TEST(PackedElfLayout, ZerosAppendedAreSkipped) {
  const test::ElfSample s = test::ElfSampleNamed("small-ppc-upx423");
  const std::optional<PackedElfLayout> layout = Locate(s.Bytes() + std::string(4096 + 3, '\0'));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->packHeader, s.Layout("pack_header"));
  EXPECT_EQ(layout->overlayWord, s.Layout("overlay_offset_word"));
}

TEST(PackedElfLayout, NoneForDebianPrograms) {
  std::size_t seen = 0;
  for (const char* path : {"/bin/ls", "/usr/bin/env", "/bin/true", "/usr/bin/cmake"}) {
    if (!std::filesystem::is_regular_file(path)) continue;
    const std::string bytes = test::ReadFile(path);
    const std::optional<ElfHeader> elf = ReadElfHeader(View(bytes));
    if (!elf) continue;
    ++seen;
    EXPECT_FALSE(LocatePackedElf(View(bytes), *elf)) << path;
  }
  if (seen == 0) GTEST_SKIP() << "no ELF program here";
}

TEST(PackedElfLayout, NoneForASampleCutBeforeItsTrailer) {
  for (const test::ElfSample& s : test::IntactElfSamples()) {
    SCOPED_TRACE(s.file);
    const std::string bytes = s.Bytes();
    const std::uint64_t header = s.Layout("pack_header"), word = s.Layout("overlay_offset_word");
    for (const std::uint64_t cut : {word + 3, word, header + 16, header, s.Layout("end_marker"),
                                    s.Layout("first_b_info") + 12}) {
      EXPECT_FALSE(Locate(bytes.substr(0, cut))) << cut;
    }
  }
}

TEST(PackedElfLayout, NoneWhenNothingPointsBack) {
  for (const test::ElfSample& s : test::IntactElfSamples()) {
    SCOPED_TRACE(s.file);
    const std::string intact = s.Bytes();
    const std::uint64_t header = s.Layout("pack_header");
    const std::uint64_t checksum = header + 31;

    // Magic replaced and checksum changed: the header is no longer the packer's.
    std::string both = intact;
    test::Overwrite(both, header, "OPS!");
    both[checksum] = static_cast<char>(both[checksum] ^ 0x5A);
    EXPECT_FALSE(Locate(both));

    // Either one alone still shows it.
    std::string magicOnly = intact;
    test::Overwrite(magicOnly, header, "OPS!");
    EXPECT_TRUE(Locate(magicOnly));
    std::string checksumOnly = intact;
    checksumOnly[checksum] = static_cast<char>(checksumOnly[checksum] ^ 0x5A);
    EXPECT_TRUE(Locate(checksumOnly));

    // The last word no longer holds p_info's offset.
    std::string word = intact;
    test::Overwrite(word, s.Layout("overlay_offset_word"),
                    test::Encoded(s.Layout("p_info") + 4, 4, s.BigEndian()));
    EXPECT_FALSE(Locate(word));

    // A header of another format (the one l_info does not name).
    std::string format = intact;
    format[header + 5] = static_cast<char>(format[header + 5] + 1);
    format[checksum] = static_cast<char>(format[checksum] + 1);
    EXPECT_FALSE(Locate(format));

    // p_progid is not 0.
    std::string progid = intact;
    progid[s.Layout("p_info") + (s.BigEndian() ? 3 : 0)] = 1;
    EXPECT_FALSE(Locate(progid));
  }
}

TEST(PackedElfLayout, NoneForAStrayMagic) {
  // An ELF program with the packer's magic in its data and a whole pack
  // header copied from a sample, but no p_info pointed back to.
  const test::ElfSample s = test::ElfSampleNamed("small-armel-upx423");
  const std::string sample = s.Bytes();
  const std::string trailer = sample.substr(static_cast<std::size_t>(s.Layout("pack_header")));

  test::BuiltHeader b;
  b.phnum = 1;
  ElfProgramHeader load;
  load.type = kPtLoad;
  load.filesz = load.memsz = 0x400;
  std::string bytes = test::ElfHeaderBytes(b) + test::ProgramHeaderBytes(false, false, load, 32);
  bytes += std::string(36, '\0');  // where l_info, p_info and a b_info would stand
  bytes += "padding UPX! more UPX!UPX! text" + std::string(64, '\0');
  const std::string noTrailer = bytes;
  EXPECT_FALSE(Locate(noTrailer + "UPX!" + std::string(28, '\x01')));
  // The copied trailer's word points to the sample's p_info, not to this file's.
  EXPECT_FALSE(Locate(noTrailer + trailer));
  // A Debian program with the trailer appended.
  if (std::filesystem::is_regular_file("/bin/true")) {
    EXPECT_FALSE(Locate(test::ReadFile("/bin/true") + trailer));
  }
}

}  // namespace
}  // namespace kestrune
