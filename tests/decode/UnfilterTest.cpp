// The inverse filters: exact on the step rules' edges, round trips through
// the forward filters of tests/decode/Filters.h on x86, ARM, arm64 and
// PowerPC code, the length limits in pairs, and the filtered ELF blocks and
// PE code ranges of real packed programs against the programs they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/Filters.h"
#include "decode/SampleFiles.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/FilterTable.h"
#include "kestrune/decode/Unfilter.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {
namespace {

using test::Bytes;

using test::kElfData;
using test::kPeData;

Bytes ReadFile(const std::filesystem::path& path) {
  const std::string text = test::ReadFile(path);
  return {text.begin(), text.end()};
}

// Every 4-byte word with its bytes reversed: big-endian ARM from little-endian.
Bytes SwapWords(Bytes b) {
  for (std::size_t p = 0; p + 4 <= b.size(); p += 4) {
    std::swap(b[p], b[p + 3]);
    std::swap(b[p + 1], b[p + 2]);
  }
  return b;
}

constexpr std::uint8_t kX86Ids[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                    0x24, 0x25, 0x26, 0x46, 0x49};

TEST(Unfilter, KnowsExactlyTheElfAndPeFilters) {
  const std::vector<int> known = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x24, 0x25,
                                  0x26, 0x46, 0x49, 0x50, 0x51, 0x52, 0xD0};
  for (int id = 0; id < 256; ++id) {
    const bool isKnown = std::find(known.begin(), known.end(), id) != known.end();
    EXPECT_EQ(IsKnownFilter(static_cast<std::uint8_t>(id)), isKnown) << id;
    Bytes b = {0xE8, 0x00, 0x10, 0x00, 0x00, 0xEB, 0xE8, 0x00, 0x00, 0x00, 0x4B, 0x00};
    const Bytes before = b;
    const UnfilterStatus status = Unfilter(static_cast<std::uint8_t>(id), b, 0, 0);
    if (id == 0 || !isKnown) {
      EXPECT_EQ(status, id == 0 ? UnfilterStatus::Done : UnfilterStatus::UnknownFilter) << id;
      EXPECT_EQ(b, before) << id;
    } else {
      EXPECT_EQ(status, UnfilterStatus::Done) << id;
    }
  }
}

// Hand-made buffers, each against the result the step rules give.
struct EdgeCase {
  const char* what;
  std::uint8_t id;
  std::uint8_t cto;
  std::uint32_t bias;
  Bytes in;
  Bytes out;
};

const EdgeCase kEdgeCases[] = {
    {"call trick: the opcode at n - 6 is the last examined",
     0x11,
     0,
     0,
     {0x00, 0xE8, 0x0A, 0x00, 0x00, 0x00, 0x00},
     {0x00, 0xE8, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {"call trick: the opcode at n - 5 is not",
     0x11,
     0,
     0,
     {0x00, 0x00, 0xE8, 0x0A, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0xE8, 0x0A, 0x00, 0x00, 0x00}},
    {"call trick: an operand's bytes are no opcodes",
     0x13,
     0,
     0,
     {0xE9, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0xE9, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"swapped call trick: big-endian in, little-endian out, with bias",
     0x14,
     0,
     0x100,
     {0xE8, 0x00, 0x00, 0x01, 0x21, 0x90},
     {0xE8, 0x20, 0x00, 0x00, 0x00, 0x90}},
    {"marked: a candidate without the marker steps one byte",
     0x26,
     0x02,
     0,
     {0xE8, 0xE9, 0x02, 0x00, 0x00, 0x10, 0x00},
     {0xE8, 0xE9, 0x0E, 0x00, 0x00, 0x00, 0x00}},
    {"marked: the opcode at n - 6 is the last examined",
     0x26,
     0,
     0,
     {0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x09, 0x00},
     {0x00, 0x00, 0xE8, 0x06, 0x00, 0x00, 0x00, 0x00}},
    {"marked: the opcode at n - 5 is not",
     0x26,
     0,
     0,
     {0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x09},
     {0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x09}},
    {"marked e8 only: e9 stays",
     0x24,
     0,
     0,
     {0xE9, 0x00, 0x00, 0x00, 0x10, 0x00},
     {0xE9, 0x00, 0x00, 0x00, 0x10, 0x00}},
    {"marked e9 only: e9 restored",
     0x25,
     0,
     0,
     {0xE9, 0x00, 0x00, 0x00, 0x10, 0x00},
     {0xE9, 0x0F, 0x00, 0x00, 0x00, 0x00}},
    {"0x49: a conditional jump's operand follows the 8x byte",
     0x49,
     0,
     0,
     {0x0F, 0x85, 0x00, 0x00, 0x00, 0x10, 0x00},
     {0x0F, 0x85, 0x0E, 0x00, 0x00, 0x00, 0x00}},
    {"0x26: no conditional jumps",
     0x26,
     0,
     0,
     {0x0F, 0x85, 0x00, 0x00, 0x00, 0x10, 0x00},
     {0x0F, 0x85, 0x00, 0x00, 0x00, 0x10, 0x00}},
    {"0x49: position 0 is never a conditional jump",
     0x49,
     0,
     0,
     {0x85, 0x00, 0x00, 0x00, 0x10, 0x00},
     {0x85, 0x00, 0x00, 0x00, 0x10, 0x00}},
    // The bias makes the restored operand end with 0F; the 85 after it is no jump.
    {"0x49: a 0F ending a restored operand is no prefix",
     0x49,
     0,
     0xF1000000,
     {0xE8, 0x00, 0x00, 0x00, 0x11, 0x85, 0x00, 0x00, 0x00, 0x20, 0x00},
     {0xE8, 0x10, 0x00, 0x00, 0x0F, 0x85, 0x00, 0x00, 0x00, 0x20, 0x00}},
    {"0x49: any other 0F is",
     0x49,
     0,
     0xF1000000,
     {0x90, 0x90, 0x90, 0x90, 0x0F, 0x85, 0x00, 0x00, 0x00, 0x20, 0x00},
     {0x90, 0x90, 0x90, 0x90, 0x0F, 0x85, 0x1A, 0x00, 0x00, 0x0F, 0x00}},
    {"ARM LE: the word ending at the end stays",
     0x50,
     0,
     1,
     {0x05, 0x00, 0x00, 0xEB, 0x05, 0x00, 0x00, 0xEB},
     {0x04, 0x00, 0x00, 0xEB, 0x05, 0x00, 0x00, 0xEB}},
    {"ARM LE: one byte more and it is examined",
     0x50,
     0,
     1,
     {0x05, 0x00, 0x00, 0xEB, 0x05, 0x00, 0x00, 0xEB, 0x00},
     {0x04, 0x00, 0x00, 0xEB, 0x03, 0x00, 0x00, 0xEB, 0x00}},
    {"ARM LE: modulo 2^24, any condition, not a B",
     0x50,
     0,
     0,
     {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0xEA, 0x00},
     {0x00, 0x00, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0x1B, 0x00, 0x00, 0x00, 0xEA, 0x00}},
    {"ARM BE: bytes 1-3 big-endian",
     0x51,
     0,
     0,
     {0xEB, 0x00, 0x00, 0x05, 0xEB, 0x00, 0x01, 0x00, 0x00},
     {0xEB, 0x00, 0x00, 0x05, 0xEB, 0x00, 0x00, 0xFF, 0x00}},
    {"arm64: B and BL, imm26 modulo 2^26, top bits kept",
     0x52,
     0,
     0,
     {0x00, 0x00, 0x00, 0x94, 0x00, 0x00, 0x00, 0x94, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00,
      0xD4, 0x00},
     {0x00, 0x00, 0x00, 0x94, 0xFF, 0xFF, 0xFF, 0x97, 0xFE, 0xFF, 0xFF, 0x16, 0x00, 0x00, 0x00,
      0xD4, 0x00}},
    {"PowerPC: the last complete word is examined; bits 22-25 must be cto",
     0xD0,
     0,
     0,
     {0x48, 0x40, 0x00, 0x11, 0x48, 0x00, 0x00, 0x11},
     {0x48, 0x40, 0x00, 0x11, 0x48, 0x00, 0x00, 0x0D}},
    {"PowerPC: marker 5, backwards, with bias",
     0xD0,
     5,
     8,
     {0x00, 0x00, 0x00, 0x00, 0x49, 0x40, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x4B, 0xFF, 0xFF, 0xF4}},
};

TEST(Unfilter, FollowsTheStepRulesAtTheEdges) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.in;
    EXPECT_EQ(Unfilter(c.id, b, c.cto, c.bias), UnfilterStatus::Done);
    EXPECT_EQ(b, c.out);
  }
}

// `b` becomes `n` zero bytes with a filterable branch at the first and the
// last place filter `id` examines.
void BranchesAtBothEnds(std::uint8_t id, std::size_t n, Bytes& b) {
  b.assign(n, 0);
  const auto place = [&](std::size_t p) {
    if (id >= 0x50 && id <= 0x52) {
      const std::uint8_t word[3][4] = {{1, 0, 0, 0xEB}, {0xEB, 0, 0, 1}, {1, 0, 0, 0x94}};
      std::copy(word[id - 0x50], word[id - 0x50] + 4, b.begin() + p);
    } else if (id == 0xD0) {
      // bl back to position 0
      test::SetBe32(b, p, 0x48000001u | ((0u - static_cast<std::uint32_t>(p)) & 0x03FFFFFCu));
    } else {
      b[p] = id == 0x12 || id == 0x15 || id == 0x25 ? 0xE9 : 0xE8;
      test::SetLe32(b, p + 1, static_cast<std::uint32_t>(-static_cast<std::int64_t>(p + 1)));
    }
  };
  if (id >= 0x50 && id <= 0x52) {
    if (n >= 5) place(0), place((n - 5) / 4 * 4);
  } else if (id == 0xD0) {
    if (n >= 4) place(0), place(std::min<std::size_t>(n - 4, 0x3FFFFC) / 4 * 4);
  } else if (n >= 6) {
    place(0);
    if (n >= 11) place(n - 6);
  }
}

// Each filter's shortest and longest buffer is filtered, one byte less or
// more is left alone, as the packer leaves it. The table holds every limit;
// the longest buffers (up to 64 MiB) are tried once per distinct maximum, as
// one comparison serves all rows.
TEST(Unfilter, LengthLimitsInPairs) {
  struct Limits {
    std::uint8_t id;
    std::size_t min;
    std::size_t max;  // 0: none
    bool tryMax;
  };
  constexpr Limits kLimits[] = {
      {0x11, 6, 0, false},         {0x12, 6, 0, false},        {0x13, 6, 0, false},
      {0x14, 6, 0, false},         {0x15, 6, 0, false},        {0x16, 6, 0, false},
      {0x24, 6, 0xFFFFFF, false},  {0x25, 6, 0xFFFFFF, false}, {0x26, 6, 0xFFFFFF, true},
      {0x46, 6, 0xFFFFFF, false},  {0x49, 6, 0xFFFFFF, false}, {0x50, 8, 0x1FFFFFF, true},
      {0x51, 8, 0x1FFFFFF, false}, {0x52, 8, 0x3FFFFFF, true}, {0xD0, 8, 0, false},
  };
  ASSERT_EQ(std::size(kLimits), std::size(kFilterRows));
  // Two buffers for all tries, as touching fresh memory is the cost here.
  Bytes original, b;
  original.reserve(0x4000001);
  b.reserve(0x4000001);
  for (const Limits& limits : kLimits) {
    const FilterRow* row = FindFilterRow(limits.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->minLength, limits.min);
    EXPECT_EQ(row->maxLength, limits.max == 0 ? kNoMaxLength : limits.max);
    struct Try {
      std::size_t n;
      bool filtered;
    };
    std::vector<Try> tries = {{limits.min - 1, false}, {limits.min, true}};
    if (limits.tryMax) tries.insert(tries.end(), {{limits.max, true}, {limits.max + 1, false}});
    for (const Try& t : tries) {
      SCOPED_TRACE(testing::Message() << "id " << int{limits.id} << ", length " << t.n);
      BranchesAtBothEnds(limits.id, t.n, original);
      b = original;
      // A bias, so that the first word of the ARM filters changes too.
      const auto cto = test::ForwardFilter(limits.id, b, 4);
      ASSERT_TRUE(cto.has_value());
      // The branches were rewritten (5 bytes hold no call the x86 filters reach).
      if (t.n >= 6) {
        EXPECT_FALSE(b == original);
      }
      EXPECT_EQ(Unfilter(limits.id, b, *cto, 4),
                t.filtered ? UnfilterStatus::Done : UnfilterStatus::LeftAlone);
      // Left alone: still what the forward filter made.
      if (!t.filtered) test::ForwardFilter(limits.id, original, 4);
      EXPECT_TRUE(b == original);
    }
  }
}

// Forward, then back: x86 code made in code and real programs' bytes, cut at
// several lengths (ends inside an instruction), with and without a bias.
TEST(Unfilter, RoundTripsThroughTheForwardFilters) {
  struct Source {
    const char* name;
    Bytes bytes;
    std::vector<std::uint8_t> ids;
  };
  const std::vector<std::uint8_t> x86(std::begin(kX86Ids), std::end(kX86Ids));
  const Bytes armel = ReadFile(kElfData / "unpacked/small-armel-upx423");
  const std::vector<Source> sources = {
      {"made x86", test::MakeX86Code(70000, 1), x86},
      {"i386 program", ReadFile(kElfData / "unpacked/small-i386-upx423"), x86},
      {"amd64 program", ReadFile(kElfData / "unpacked/small-amd64-upx423"), x86},
      {"armel program", armel, {0x50}},
      {"armel program, words swapped", SwapWords(armel), {0x51}},
      {"arm64 program", ReadFile(kElfData / "unpacked/small-arm64-upx423"), {0x52}},
      {"ppc program", ReadFile(kElfData / "unpacked/small-ppc-upx423"), {0xD0}},
  };
  for (const Source& source : sources) {
    ASSERT_GT(source.bytes.size(), 30000u) << source.name;
    for (const std::uint8_t id : source.ids) {
      for (const std::size_t cut : {0, 1, 2, 3, 5}) {
        for (const std::uint32_t bias : {0u, 0x1000u, 0x7FFF4u}) {
          SCOPED_TRACE(testing::Message() << source.name << ", id " << int{id} << ", cut " << cut
                                          << ", bias " << bias);
          const Bytes original(source.bytes.begin(), source.bytes.end() - cut);
          Bytes b = original;
          const auto cto = test::ForwardFilter(id, b, bias);
          ASSERT_TRUE(cto.has_value());
          EXPECT_FALSE(b == original);
          EXPECT_EQ(Unfilter(id, b, *cto, bias), UnfilterStatus::Done);
          EXPECT_TRUE(b == original);
        }
      }
    }
  }
}

std::uint32_t BeOrLe32(const Bytes& b, std::size_t at, bool bigEndian) {
  return bigEndian ? test::GetBe32(b, at) : test::GetLe32(b, at);
}

// The packed samples' filtered blocks: decoded and unfiltered with their own
// b_ftid and b_cto8, they are the original program's bytes at the block's
// place; and the forward filter of those bytes gives the packer's block,
// with the same cto.
TEST(Unfilter, RealFilteredBlocksGiveTheOriginalBytes) {
  struct Sample {
    const char* file;
    std::uint8_t id;
  };
  constexpr Sample kSamples[] = {
      {"small-armel-upx391", 0x50}, {"small-armel-upx394", 0x50},      {"small-armel-upx396", 0x50},
      {"small-armel-upx423", 0x50}, {"small-armel-upx423-lzma", 0x50}, {"small-ppc-upx396", 0xD0},
      {"small-ppc-upx423", 0xD0},
  };
  const std::vector<test::ManifestEntry> manifest = test::ReadManifest(kElfData / "manifest.json");
  std::size_t checked = 0;
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const auto entry = std::find_if(manifest.begin(), manifest.end(),
                                    [&](const auto& e) { return e.file == sample.file; });
    ASSERT_NE(entry, manifest.end());
    const bool big = entry->Has("\"endian\": \"big\"");
    const Bytes file = ReadFile(kElfData / sample.file);
    const Bytes original = ReadFile(kElfData / "unpacked" / sample.file);
    ASSERT_FALSE(original.empty());
    // The blocks before the first filtered one all belong to the first
    // PT_LOAD, which starts the file: the filtered block sits where their
    // sizes add up to.
    std::size_t at = static_cast<std::size_t>(entry->Number("first_b_info")), place = 0;
    while (at + 12 <= file.size() && file[at + 9] == 0) {
      place += BeOrLe32(file, at, big);
      at += 12 + BeOrLe32(file, at + 4, big);
    }
    ASSERT_LE(at + 12, file.size());
    const std::uint32_t unpacked = BeOrLe32(file, at, big), packed = BeOrLe32(file, at + 4, big);
    const std::uint8_t method = file[at + 8], id = file[at + 9], cto = file[at + 10];
    EXPECT_EQ(int{id}, int{sample.id});
    ASSERT_LE(at + 12 + packed, file.size());
    ASSERT_LE(place + unpacked, original.size());
    Bytes block(unpacked);
    const DecodeResult decoded =
        Decompress(method, ByteView(file.data() + at + 12, packed), std::span<std::uint8_t>(block));
    if (decoded.status == DecodeStatus::Unsupported && method == kMethodLzma) continue;
    ASSERT_EQ(decoded.status, DecodeStatus::Ok) << decoded.reason;
    const Bytes want(original.begin() + place, original.begin() + place + unpacked);
    EXPECT_FALSE(block == want);  // the filter did change the block

    Bytes forward = want;
    const auto chosen = test::ForwardFilter(id, forward, 0);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(int{*chosen}, int{cto});
    EXPECT_TRUE(forward == block);
    EXPECT_EQ(Unfilter(id, block, cto, 0), UnfilterStatus::Done);
    EXPECT_TRUE(block == want);
    ++checked;
  }
  EXPECT_GE(checked, std::size(kSamples) - 1);  // all but the LZMA one may lack a decoder
}

// The original PE's bytes at [baseOfCode, + code.size()), except its
// relocated 32-bit slots, taken from `code`: the packer rewrote those on its
// own account before filtering.
Bytes OriginalCode(const Bytes& original, std::uint32_t baseOfCode, const Bytes& code) {
  if (original.size() < 0x400) return {};
  const std::size_t pe = test::GetLe32(original, 0x3C);
  const std::size_t sections = pe + 24 + (original[pe + 20] | (original[pe + 21] << 8));
  const std::size_t count = original[pe + 6] | (original[pe + 7] << 8);
  const auto fileOffset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t at = sections; at < sections + 40 * count; at += 40) {
      const std::uint32_t start = test::GetLe32(original, at + 12);
      if (rva >= start && rva - start < test::GetLe32(original, at + 16)) {
        return test::GetLe32(original, at + 20) + (rva - start);
      }
    }
    return original.size();
  };
  const std::size_t codeAt = fileOffset(baseOfCode);
  const std::size_t relocAt = fileOffset(test::GetLe32(original, pe + 24 + 136));
  const std::size_t relocEnd = relocAt + test::GetLe32(original, pe + 24 + 140);
  if (codeAt + code.size() > original.size() || relocEnd > original.size()) return {};
  Bytes expected(original.begin() + codeAt, original.begin() + codeAt + code.size());
  for (std::size_t block = relocAt; block + 8 <= relocEnd;) {
    const std::uint32_t page = test::GetLe32(original, block);
    const std::uint32_t size = test::GetLe32(original, block + 4);
    if (size < 8) break;
    for (std::size_t e = block + 8; e + 2 <= block + size; e += 2) {
      const unsigned entry = original[e] | (original[e + 1] << 8);
      const std::size_t at = page + (entry & 0xFFFu) - baseOfCode;  // wraps below the code
      if ((entry >> 12) == 3 && at + 4 <= code.size()) {
        std::copy_n(code.begin() + at, 4, expected.begin() + at);
      }
    }
    block += size;
  }
  return expected;
}

// The PE samples' code ranges: BaseOfCode and SizeOfCode from the original
// header the decoded stream keeps, rvamin from its section table. Unfiltered
// with the pack header's id and cto and the bias BaseOfCode - rvamin, the
// forward filter gives the packer's bytes back with the same cto; where the
// original program is at hand, the range is its code section.
TEST(Unfilter, RealPeCodeRangesRoundTrip) {
  struct Sample {
    const char* file;
    std::uint8_t id;
    bool haveOriginal;
  };
  constexpr Sample kSamples[] = {
      {"upx423-lzma-gui-x86.exe", 0x26, true},
      {"upx423-gui-x64.exe", 0x49, false},
      {"upx423-mylib-x64.dll", 0x49, false},
      {"upx396-lzma-gui-x64.exe", 0x49, false},
  };
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const std::string text = test::ReadFile(kPeData / sample.file);
    const Bytes file(text.begin(), text.end());
    ImageModel image;
    LoadImage(image, ByteView(std::string_view(text)));
    const auto streamAt = LocatePeStream(image);
    const auto headerAt = LocateStagePackHeader(text);
    ASSERT_TRUE(streamAt && headerAt);
    const auto header = ReadPackHeaderFields(ByteView(std::string_view(text)), *headerAt);
    ASSERT_TRUE(header);
    ASSERT_LE(*streamAt + header->compressedSize, file.size());
    Bytes stream(header->uncompressedSize);
    const DecodeResult decoded =
        Decompress(header->method, ByteView(file.data() + *streamAt, header->compressedSize),
                   std::span<std::uint8_t>(stream));
    if (decoded.status == DecodeStatus::Unsupported && header->method == kMethodLzma) continue;
    ASSERT_EQ(decoded.status, DecodeStatus::Ok) << decoded.reason;
    const std::uint8_t id = header->filter, cto = file[*headerAt + 29];
    EXPECT_EQ(int{id}, int{sample.id});

    const std::size_t stored = test::GetLe32(stream, stream.size() - 4);
    ASSERT_LT(stored + 264, stream.size());
    ASSERT_EQ(test::GetLe32(stream, stored), 0x00004550u);  // "PE\0\0"
    const bool plus = stream[stored + 24] == 0x0B && stream[stored + 25] == 0x02;
    const std::uint32_t sizeOfCode = test::GetLe32(stream, stored + 28);
    const std::uint32_t baseOfCode = test::GetLe32(stream, stored + 44);
    const std::uint32_t rvamin = test::GetLe32(stream, stored + (plus ? 264 : 248) + 12);
    const std::uint32_t bias = baseOfCode - rvamin;
    ASSERT_LE(std::uint64_t{bias} + sizeOfCode, stream.size());
    const Bytes filtered(stream.begin() + bias, stream.begin() + bias + sizeOfCode);
    Bytes code = filtered;
    EXPECT_EQ(Unfilter(id, code, cto, bias), UnfilterStatus::Done);
    EXPECT_FALSE(code == filtered);

    Bytes forward = code;
    const auto chosen = test::ForwardFilter(id, forward, bias);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(int{*chosen}, int{cto});
    EXPECT_TRUE(forward == filtered);

    if (!sample.haveOriginal) continue;
    const Bytes original = ReadFile(kPeData / "unpacked" / sample.file);
    EXPECT_TRUE(code == OriginalCode(original, baseOfCode, code));
  }
}

// The PowerPC inverse goes one word further than the packer's filter, to
// p = 0x400000: a branch there with the marker bits is changed, the next is not.
TEST(Unfilter, PowerPcStopsAtTheWordAtFourMebibytes) {
  constexpr std::size_t kFour = 0x400000;
  Bytes b(kFour + 12);
  for (const std::size_t p : {kFour - 4, kFour, kFour + 4}) test::SetBe32(b, p, 0x48000001u);
  EXPECT_EQ(Unfilter(0xD0, b, 0, 0), UnfilterStatus::Done);
  EXPECT_EQ(test::GetBe32(b, kFour - 4), 0x48000001u | ((0u - (kFour - 4)) & 0x03FFFFFCu));
  EXPECT_EQ(test::GetBe32(b, kFour), 0x48000001u | ((0u - kFour) & 0x03FFFFFCu));
  EXPECT_EQ(test::GetBe32(b, kFour + 4), 0x48000001u);
}

}  // namespace
}  // namespace kestrune
