// The packed data check on the real samples (every block of every ELF
// sample, every PE sample's stream) and on damaged and implausible copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "decode/SampleFiles.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {
namespace {

using State = PackedDataCheck::State;
const std::filesystem::path kElfSamples = KESTRUNE_TEST_DATA "/upx-elf";
const std::filesystem::path kPeSamples = KESTRUNE_TEST_DATA "/upx";

std::uint64_t Number(const std::string& bytes, std::size_t at, std::size_t width, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes.at(at + (bigEndian ? i : width - 1 - i)));
    value = (value << 8) | byte;
  }
  return value;
}

// The check's input for a sample, from its manifest entry and its own bytes:
// l_lsize from l_info, the sizes from the pack header and p_info.
ElfPackedInput ElfInput(const test::ManifestEntry& entry, const std::string& file) {
  ElfPackedInput input;
  input.bigEndian = entry.Has("\"endian\": \"big\"");
  input.firstBInfo = static_cast<std::uint64_t>(entry.Number("first_b_info"));
  input.loaderSize = static_cast<std::uint32_t>(
      Number(file, static_cast<std::size_t>(entry.Number("l_info")) + 8, 2, input.bigEndian));
  // A tampered copy's pack header may have lost its magic: p_info then.
  const auto header = ReadPackHeaderFields(ByteView(file), entry.Number("pack_header"));
  input.fileSize =
      header ? header->originalFileSize : static_cast<std::uint32_t>(entry.Number("file_size"));
  input.blockSize = static_cast<std::uint32_t>(entry.Number("block_size"));
  return input;
}

// How many blocks each sample holds: counted by hand from its b_info chain
// (the original headers, its PT_LOADs' pieces, the gaps after the loader).
const std::map<std::string, std::size_t> kBlockCounts = {
    {"small-i386-upx423", 9},       {"small-amd64-upx423", 9},     {"small-armel-upx423", 5},
    {"small-armhf-upx423", 5},      {"small-arm64-upx423", 6},     {"small-mips-upx423", 4},
    {"small-mipsel-upx423", 4},     {"small-ppc-upx423", 6},       {"small-ppc64le-upx423", 6},
    {"small-armel-upx423-lzma", 5}, {"small-mips-upx423-lzma", 4}, {"small-amd64-upx423-lzma", 9},
    {"small-armel-upx396", 5},      {"small-mips-upx396", 4},      {"small-ppc-upx396", 5},
    {"small-arm64-upx396", 5},      {"small-armel-upx394", 5},     {"small-i386-upx394", 9},
    {"small-mips-upx391", 4},       {"small-armel-upx391", 5},
};

TEST(CheckElfPackedData, EverySampleIsIntactAndItsFirstBlockHoldsTheOriginalEntry) {
  std::size_t checked = 0;
  for (const test::ManifestEntry& entry : test::ReadManifest(kElfSamples / "manifest.json")) {
    if (!entry.Has("\"tampered\": null")) continue;
    SCOPED_TRACE(entry.file);
    const std::string file = test::ReadWhole(kElfSamples / entry.file);
    const ElfPackedInput input = ElfInput(entry, file);
    EXPECT_EQ(input.fileSize, static_cast<std::uint32_t>(entry.Number("file_size")));
    const PackedDataCheck check = CheckElfPackedData(ByteView(file), input);
    ASSERT_EQ(check.state, State::Intact) << check.reason << " at " << check.damagedAt;
    ASSERT_TRUE(kBlockCounts.contains(entry.file));
    EXPECT_EQ(check.blocks, kBlockCounts.at(entry.file));
    EXPECT_TRUE(check.reason.empty());
    EXPECT_LE(check.largestBlock, input.blockSize);
    // The original ELF header: its class and byte order say how to read e_entry.
    ASSERT_GE(check.firstBlock.size(), 64u);
    EXPECT_EQ(check.firstBlock.substr(0, 4),
              "\x7f"
              "ELF");
    const bool is64 = check.firstBlock[4] == 2;
    const bool bigEndian = check.firstBlock[5] == 2;
    EXPECT_EQ(is64, entry.Number("class") == 64);
    EXPECT_EQ(bigEndian, input.bigEndian);
    const std::uint64_t entryPoint = Number(check.firstBlock, 24, is64 ? 8 : 4, bigEndian);
    EXPECT_EQ(entryPoint, static_cast<std::uint64_t>(entry.Number("orig_entry")));
    ++checked;
  }
  EXPECT_EQ(checked, kBlockCounts.size());
}

// A sample whose blocks the tests change: the 32-bit little-endian i386 one.
struct ElfSample {
  std::string file;
  ElfPackedInput input;
};

ElfSample I386Sample() {
  for (const test::ManifestEntry& entry : test::ReadManifest(kElfSamples / "manifest.json")) {
    if (entry.file != "small-i386-upx423") continue;
    ElfSample sample{test::ReadWhole(kElfSamples / entry.file), {}};
    sample.input = ElfInput(entry, sample.file);
    return sample;
  }
  ADD_FAILURE() << "no i386 sample";
  return {};
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(CheckElfPackedData, DamageIsFoundAtItsBlock) {
  const ElfSample sample = I386Sample();
  constexpr std::size_t kFirst = 172;              // the first b_info
  constexpr std::size_t kSecond = 172 + 12 + 213;  // after the first block's 213 bytes
  constexpr std::size_t kMarker = 5184;
  struct Case {
    const char* name;
    std::size_t at;
    char mask;
    std::size_t block;
    std::uint64_t damagedAt;
  };
  const Case cases[] = {
      // The first bit of a block says literal (its 32-bit word's top bit);
      // flipped, a match comes before any output.
      {"second block's first bit", kSecond + 12 + 3, '\x80', 2, kSecond},
      {"first block's first bit", kFirst + 12 + 3, '\x80', 1, kFirst},
      {"second block's size", kSecond + 4, 0x01, 2, kSecond},
  };
  for (const Case& c : cases) {
    std::string file = sample.file;
    file[c.at] = static_cast<char>(file[c.at] ^ c.mask);
    const PackedDataCheck check = CheckElfPackedData(ByteView(file), sample.input);
    EXPECT_EQ(check.state, State::Damaged) << c.name;
    EXPECT_EQ(check.damagedBlock, c.block) << c.name;
    EXPECT_EQ(check.damagedAt, c.damagedAt) << c.name;
    EXPECT_FALSE(check.reason.empty()) << c.name;
  }
  // Cut before the end of the blocks.
  const std::string cut = sample.file.substr(0, kMarker - 100);
  EXPECT_EQ(CheckElfPackedData(ByteView(cut), sample.input).state, State::Damaged);
  // A file size the blocks do not add up to.
  ElfPackedInput larger = sample.input;
  larger.fileSize += 4;
  const PackedDataCheck check = CheckElfPackedData(ByteView(sample.file), larger);
  EXPECT_EQ(check.state, State::Damaged);
  EXPECT_EQ(check.damagedAt, kMarker);
}

TEST(CheckElfPackedData, AMarkerWithoutItsMagicStillEndsTheWalk) {
  const ElfSample sample = I386Sample();
  std::string file = sample.file;
  file.replace(5184 + 4, 4, "OPS!");
  const PackedDataCheck check = CheckElfPackedData(ByteView(file), sample.input);
  EXPECT_EQ(check.state, State::Intact) << check.reason;
  EXPECT_EQ(check.blocks, 9u);
}

TEST(CheckElfPackedData, TheTamperedCopiesWithWholeBlocksAreIntact) {
  // Their magic replaced, their section headers changed: the blocks stay whole.
  for (const char* name : {"small-armel-upx423-ops", "small-arm64-upx423-shdr"}) {
    for (const test::ManifestEntry& entry : test::ReadManifest(kElfSamples / "manifest.json")) {
      if (entry.file != std::string("tampered/") + name) continue;
      const std::string file = test::ReadWhole(kElfSamples / entry.file);
      const ElfPackedInput input = ElfInput(entry, file);
      EXPECT_EQ(CheckElfPackedData(ByteView(file), input).state, State::Intact) << name;
    }
  }
}

TEST(CheckElfPackedData, ImplausibleSizesAreNotDecoded) {
  const ElfSample sample = I386Sample();
  ElfPackedInput limited = sample.input;
  limited.maxUnpacked = sample.input.fileSize - 1;
  PackedDataCheck check = CheckElfPackedData(ByteView(sample.file), limited);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.blocks, 0u);

  // The fourth block holds 24908 bytes.
  ElfPackedInput smallBlocks = sample.input;
  smallBlocks.blockSize = 24907;
  check = CheckElfPackedData(ByteView(sample.file), smallBlocks);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.damagedBlock, 4u);
  EXPECT_EQ(check.largestBlock, 496u);

  // A first block too large for ELF headers.
  std::string file = sample.file;
  Put32(file, 172, 0x20000);
  ElfPackedInput large = sample.input;
  large.blockSize = large.fileSize = 0x30000;
  check = CheckElfPackedData(ByteView(file), large);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.damagedBlock, 1u);
}

// PE: the stream the loader names, checked against the pack header's sizes.
PackedDataCheck CheckPeFile(const std::string& bytes) {
  ImageModel image;
  LoadImage(image, ByteView(std::string_view(bytes)));
  const std::optional<std::uint64_t> stream = LocatePeStream(image);
  if (!stream) return {};
  const std::optional<std::size_t> at = LocateStagePackHeader(bytes);
  if (!at) return {};
  const auto header = ReadPackHeaderFields(ByteView(bytes), *at);
  if (!header) return {};
  PePackedInput input;
  input.streamOffset = *stream;
  input.method = header->method;
  input.compressedSize = header->compressedSize;
  input.uncompressedSize = header->uncompressedSize;
  return CheckPePackedData(ByteView(bytes), input);
}

TEST(CheckPePackedData, EveryPeSampleIsIntact) {
  std::size_t checked = 0;
  for (const test::ManifestEntry& entry : test::ReadManifest(kPeSamples / "manifest.json")) {
    SCOPED_TRACE(entry.file);
    const std::string bytes = test::ReadWhole(kPeSamples / entry.file);
    const PackedDataCheck check = CheckPeFile(bytes);
    if (!entry.Has("\"UPX1\"")) {  // the DOS program: no PE loader to name a stream
      EXPECT_EQ(check.state, State::CannotTell);
      continue;
    }
    EXPECT_EQ(check.state, State::Intact) << check.reason;
    EXPECT_EQ(check.blocks, 1u);
    ++checked;
  }
  EXPECT_GE(checked, 4u);
}

TEST(CheckPePackedData, TheInstalledClamAvSamplesAreIntact) {
  // NRV2B (clam-upx.exe) and NRV2E (the ea05/ea06 pair), 32-bit buffers.
  for (const char* name : {"clam-upx.exe", "clam.ea05.exe", "clam.ea06.exe"}) {
    const std::filesystem::path path = std::filesystem::path("/usr/share/clamav-testfiles") / name;
    if (!std::filesystem::exists(path)) continue;
    const PackedDataCheck check = CheckPeFile(test::ReadWhole(path));
    EXPECT_EQ(check.state, State::Intact) << name << ": " << check.reason;
  }
}

TEST(CheckPePackedData, DamageAndImplausibleSizes) {
  const std::string bytes = test::ReadWhole(kPeSamples / "upx423-gui-x64.exe");
  ImageModel image;
  LoadImage(image, ByteView(std::string_view(bytes)));
  const std::optional<std::uint64_t> stream = LocatePeStream(image);
  ASSERT_TRUE(stream);
  const auto header = ReadPackHeaderFields(ByteView(bytes), *LocateStagePackHeader(bytes));
  ASSERT_TRUE(header);
  PePackedInput input{*stream, header->method, header->compressedSize, header->uncompressedSize};

  std::string changed = bytes;
  changed[*stream + 300] = static_cast<char>(changed[*stream + 300] ^ 0x44);
  PackedDataCheck check = CheckPePackedData(ByteView(changed), input);
  EXPECT_EQ(check.state, State::Damaged);
  EXPECT_EQ(check.damagedAt, *stream);
  EXPECT_EQ(check.damagedBlock, 1u);

  PePackedInput shorter = input;
  shorter.compressedSize -= 1;
  EXPECT_EQ(CheckPePackedData(ByteView(bytes), shorter).state, State::Damaged);
  PePackedInput pastTheEnd = input;
  pastTheEnd.compressedSize = static_cast<std::uint32_t>(bytes.size());
  EXPECT_EQ(CheckPePackedData(ByteView(bytes), pastTheEnd).state, State::Damaged);
  PePackedInput huge = input;
  huge.maxUnpacked = input.uncompressedSize - 1;
  check = CheckPePackedData(ByteView(bytes), huge);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.blocks, 0u);
  PePackedInput unknown = input;
  unknown.method = 12;
  EXPECT_EQ(CheckPePackedData(ByteView(bytes), unknown).state, State::CannotTell);
}

}  // namespace
}  // namespace kestrune
