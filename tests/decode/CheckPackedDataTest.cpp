// The packed data check on the real samples (every block of every ELF
// sample, every PE sample's stream) and on damaged and implausible copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decode/SampleFiles.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {
namespace {

using State = PackedDataCheck::State;
using test::kElfData;
using test::kPeData;

std::uint64_t Number(const std::string& bytes, std::size_t at, std::size_t width, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes.at(at + (bigEndian ? i : width - 1 - i)));
    value = (value << 8) | byte;
  }
  return value;
}

// The structure a run reads of the bytes.
PackedStructure Structure(const std::string& bytes) {
  ImageModel image;
  LoadImage(image, ByteView(std::string_view(bytes)));
  return ReadPackedStructure(ByteView(std::string_view(bytes)), image);
}

PackedDataCheck CheckElf(const std::string& bytes,
                         std::uint64_t maxUnpacked = kDefaultMaxUnpacked) {
  const PackedStructure s = Structure(bytes);
  if (!s.packedElf) return {};
  return CheckElfPackedData(ByteView(bytes), *s.packedElf, maxUnpacked);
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
  for (const test::ManifestEntry& entry : test::ReadManifest(kElfData / "manifest.json")) {
    if (!entry.Has("\"tampered\": null")) continue;
    SCOPED_TRACE(entry.file);
    const std::string file = test::ReadFile(kElfData / entry.file);
    const PackedStructure s = Structure(file);
    ASSERT_TRUE(s.packedElf);
    EXPECT_EQ(s.packedElf->OriginalSize(), static_cast<std::uint64_t>(entry.Number("file_size")));
    const PackedDataCheck check =
        CheckElfPackedData(ByteView(file), *s.packedElf, kDefaultMaxUnpacked);
    ASSERT_EQ(check.state, State::Intact) << check.reason << " at " << check.damagedAt;
    ASSERT_TRUE(kBlockCounts.contains(entry.file));
    EXPECT_EQ(check.blocks, kBlockCounts.at(entry.file));
    EXPECT_TRUE(check.reason.empty());
    EXPECT_LE(check.largestBlock, static_cast<std::uint32_t>(entry.Number("block_size")));
    // The packer's checksums, computed over what the blocks hold.
    ASSERT_TRUE(check.checksums);
    EXPECT_EQ(check.checksums->uAdler, check.checksums->uAdlerStored);
    EXPECT_EQ(check.checksums->cAdler, check.checksums->cAdlerStored);
    EXPECT_FALSE(check.checksums->packerFault);
    ASSERT_TRUE(check.placement) << check.placementProblem;
    // The original ELF header: its class and byte order say how to read e_entry.
    ASSERT_GE(check.firstBlock.size(), 64u);
    EXPECT_EQ(check.firstBlock.substr(0, 4),
              "\x7f"
              "ELF");
    const bool is64 = check.firstBlock[4] == 2;
    const bool bigEndian = check.firstBlock[5] == 2;
    EXPECT_EQ(is64, entry.Number("class") == 64);
    EXPECT_EQ(bigEndian, entry.Has("\"endian\": \"big\""));
    const std::uint64_t entryPoint = Number(check.firstBlock, 24, is64 ? 8 : 4, bigEndian);
    EXPECT_EQ(entryPoint, static_cast<std::uint64_t>(entry.Number("orig_entry")));
    ++checked;
  }
  EXPECT_EQ(checked, kBlockCounts.size());
}

// The 32-bit little-endian i386 sample, which the tests change: its first
// b_info, the second one (after the first block's 213 bytes), its stored
// block (496 bytes at 652) and its end marker.
constexpr std::size_t kFirst = 172;
constexpr std::size_t kSecond = 172 + 12 + 213;
constexpr std::size_t kStored = 652;
constexpr std::size_t kMarker = 5184;
constexpr std::size_t kPInfo = 160;

std::string I386Sample() {
  return test::ReadFile(kElfData / "small-i386-upx423");
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(CheckElfPackedData, DamageIsFoundAtItsBlock) {
  const std::string sample = I386Sample();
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
    std::string file = sample;
    file[c.at] = static_cast<char>(file[c.at] ^ c.mask);
    const PackedDataCheck check = CheckElf(file);
    EXPECT_EQ(check.state, State::Damaged) << c.name;
    EXPECT_EQ(check.damagedBlock, c.block) << c.name;
    EXPECT_EQ(check.damagedAt, c.damagedAt) << c.name;
    EXPECT_FALSE(check.reason.empty()) << c.name;
  }
  // Sizes the blocks do not add up to (the pack header's and p_info's,
  // the magic vouching for the header whose checksum no longer holds).
  std::string larger = sample;
  Put32(larger, kMarker + 12 + 24, 39420 + 4);
  Put32(larger, kPInfo + 4, 39420 + 4);
  const PackedDataCheck check = CheckElf(larger);
  EXPECT_EQ(check.state, State::Damaged);
  EXPECT_EQ(check.damagedAt, kMarker);
}

TEST(CheckElfPackedData, ABytesChangeThatStillDecodesShowsInTheChecksums) {
  const std::string sample = I386Sample();
  struct Case {
    const char* name;
    std::size_t at;
    const char* reason;
  };
  // A literal byte of a compressed block (the first block's ELF magic,
  // after its 4-byte bit buffer) and a byte of the stored block.
  const Case cases[] = {
      {"a literal", kFirst + 12 + 4 + 1,
       "checksums of the packed and the unpacked data differ from the pack header's"},
      {"a stored byte", kStored + 12 + 100,
       "checksums of the packed and the unpacked data differ from the pack header's"},
      {"the stored c_adler", kMarker + 12 + 12,
       "checksum of the packed data differs from the pack header's"},
      {"the stored u_adler", kMarker + 12 + 8,
       "checksum of the unpacked data differs from the pack header's"},
  };
  for (const Case& c : cases) {
    std::string file = sample;
    file[c.at] = static_cast<char>(file[c.at] ^ 0x01);
    const PackedDataCheck check = CheckElf(file);
    EXPECT_EQ(check.state, State::Damaged) << c.name;
    EXPECT_EQ(check.damagedBlock, 0u) << c.name;
    EXPECT_EQ(check.reason, c.reason) << c.name;
  }
}

TEST(CheckElfPackedData, AMarkerWithoutItsMagicStillEndsTheWalk) {
  std::string file = I386Sample();
  file.replace(kMarker + 4, 4, "OPS!");
  const PackedDataCheck check = CheckElf(file);
  EXPECT_EQ(check.state, State::Intact) << check.reason;
  EXPECT_EQ(check.blocks, 9u);
}

TEST(CheckElfPackedData, TheTamperedCopiesAreIntact) {
  // Their magics replaced, their sizes zeroed, their section headers
  // changed: the blocks stay whole.
  for (const char* name :
       {"small-armel-upx423-ops", "small-arm64-upx423-shdr", "small-mips-upx423-pinfo-tail"}) {
    const std::string file = test::ReadFile(kElfData / "tampered" / name);
    EXPECT_EQ(CheckElf(file).state, State::Intact) << name;
  }
}

TEST(CheckElfPackedData, ACutFileIsDamagedWhereItsBlocksStop) {
  const std::string cut = I386Sample().substr(0, kMarker - 100);
  const PackedStructure s = Structure(cut);
  // The trailer went with the cut: nothing shows the layout any more.
  EXPECT_FALSE(s.packedElf);
  EXPECT_TRUE(s.elfWithoutTrailer);
  // A hole inside the blocks, the trailer kept at its alignment.
  std::string holed = I386Sample();
  holed.erase(kSecond + 100, 52);
  const PackedDataCheck check = CheckElf(holed);
  EXPECT_EQ(check.state, State::Damaged);
  EXPECT_GE(check.damagedBlock, 2u);
}

TEST(CheckElfPackedData, ImplausibleSizesAreNotDecoded) {
  const std::string sample = I386Sample();
  PackedDataCheck check = CheckElf(sample, 39420 - 1);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.blocks, 0u);

  // p_blocksize below the fourth block's 24908 bytes.
  std::string smallBlocks = sample;
  Put32(smallBlocks, kPInfo + 8, 24907);
  check = CheckElf(smallBlocks);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.damagedBlock, 4u);
  EXPECT_EQ(check.largestBlock, 496u);

  // A first block too large for ELF headers.
  std::string large = sample;
  Put32(large, kFirst, 0x20000);
  Put32(large, kPInfo + 4, 0x30000);
  Put32(large, kPInfo + 8, 0x30000);
  Put32(large, kMarker + 12 + 24, 0x30000);
  check = CheckElf(large);
  EXPECT_EQ(check.state, State::Implausible);
  EXPECT_EQ(check.damagedBlock, 1u);
}

// PE: the stream the loader names, checked against the pack header.
PackedDataCheck CheckPeFile(const std::string& bytes) {
  const PackedStructure s = Structure(bytes);
  if (!s.pe) return {};
  std::vector<std::uint8_t> stream;
  return CheckPePackedData(ByteView(bytes), *s.pe, kDefaultMaxUnpacked, stream);
}

TEST(CheckPePackedData, EveryPeSampleIsIntact) {
  std::size_t checked = 0;
  for (const test::ManifestEntry& entry : test::ReadManifest(kPeData / "manifest.json")) {
    SCOPED_TRACE(entry.file);
    const std::string bytes = test::ReadFile(kPeData / entry.file);
    const PackedDataCheck check = CheckPeFile(bytes);
    if (!entry.Has("\"UPX1\"")) {  // the DOS program: no PE layout
      EXPECT_EQ(check.state, State::CannotTell);
      continue;
    }
    EXPECT_EQ(check.state, State::Intact) << check.reason;
    EXPECT_EQ(check.blocks, 1u);
    ASSERT_TRUE(check.checksums);
    EXPECT_TRUE(check.checksums->Match());
    ++checked;
  }
  EXPECT_EQ(checked, 4u);
}

TEST(CheckPePackedData, TheInstalledClamAvSamplesAreIntact) {
  // NRV2B (clam-upx.exe) and NRV2E (the ea05/ea06 pair), 32-bit buffers.
  for (const char* name : {"clam-upx.exe", "clam.ea05.exe", "clam.ea06.exe"}) {
    const std::filesystem::path path = std::filesystem::path("/usr/share/clamav-testfiles") / name;
    if (!std::filesystem::exists(path)) continue;
    const PackedDataCheck check = CheckPeFile(test::ReadFile(path));
    EXPECT_EQ(check.state, State::Intact) << name << ": " << check.reason;
  }
}

TEST(CheckPePackedData, DamageAndImplausibleSizes) {
  const std::string bytes = test::ReadFile(kPeData / "upx423-gui-x64.exe");
  const PackedStructure s = Structure(bytes);
  ASSERT_TRUE(s.pe && s.pe->stream);
  const std::uint64_t stream = *s.pe->stream;
  EXPECT_EQ(stream, s.pe->packHeader.offset + kPackHeaderSize);
  std::vector<std::uint8_t> out;
  const auto check = [&](const std::string& file, const PackedPeStructure& pe,
                         std::uint64_t maxUnpacked = kDefaultMaxUnpacked) {
    return CheckPePackedData(ByteView(file), pe, maxUnpacked, out);
  };

  std::string changed = bytes;
  changed[stream + 300] = static_cast<char>(changed[stream + 300] ^ 0x44);
  PackedDataCheck result = check(changed, *s.pe);
  EXPECT_EQ(result.state, State::Damaged);
  EXPECT_EQ(result.damagedAt, stream);
  EXPECT_EQ(result.damagedBlock, 1u);

  PackedPeStructure shorter = *s.pe;
  shorter.packHeader.compressedSize -= 1;
  EXPECT_EQ(check(bytes, shorter).state, State::Damaged);
  PackedPeStructure pastTheEnd = *s.pe;
  pastTheEnd.packHeader.compressedSize = static_cast<std::uint32_t>(bytes.size());
  EXPECT_EQ(check(bytes, pastTheEnd).state, State::Damaged);
  result = check(bytes, *s.pe, s.pe->packHeader.uncompressedSize - 1);
  EXPECT_EQ(result.state, State::Implausible);
  EXPECT_EQ(result.blocks, 0u);
  PackedPeStructure unknown = *s.pe;
  unknown.packHeader.method = 12;
  EXPECT_EQ(check(bytes, unknown).state, State::CannotTell);
  PackedPeStructure otherSum = *s.pe;
  otherSum.packHeader.uncompressedAdler ^= 1;
  result = check(bytes, otherSum);
  EXPECT_EQ(result.state, State::Damaged);
  EXPECT_EQ(result.reason, "checksum of the unpacked data differs from the pack header's");
}

}  // namespace
}  // namespace kestrune
