/*
 * Tests the search for a pack header and its decoding, from the bare pattern search up to the
 * whole stage. LocatePackHeader returns one magic from a given start; the one-pass search also
 * judges the version byte and must agree with repeated calls of it; ReadPackHeader decodes the
 * accepted candidate into the findings. Most stage tests go through Read, which hands back the
 * resulting header. Candidates carry different format values, so a result shows which of them was
 * taken.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "kestrune/packheader/DecodePackHeader.h"
#include "kestrune/packheader/LocatePackHeader.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/search/ByteSearch.h"
#include "packheader/PackHeaderFixture.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::HeaderBytes;
using test::HeaderFields;
using test::kZero;
using test::Put;

// Runs the stage over the bytes, with hasUpxText as the run would set it.
PackHeader Read(const std::string& bytes) {
  // A fresh window and log for each call, so the pump count and the empty log below belong to this
  // run alone.
  test::StageLog stage;
  RunState run = test::RunOver(bytes);
  ReadPackHeader(run, stage.window);
  EXPECT_EQ(stage.window.pumps, 1);      // its first step
  EXPECT_TRUE(stage.Entries().empty());  // the stage never writes the log
  return run.findings.packHeader;
}

std::string Filler(std::size_t size) {
  return std::string(size, 'a');
}

struct LocateCase {
  const char* name;
  std::string text;
  std::size_t start;
  // The offset of the 'U', not of a prefix byte; nullopt when no magic counts.
  std::optional<std::size_t> magic;
};

TEST(LocatePackHeader, PatternsInOrderEachOverTheWholeRest) {
  // The length 5 is passed because the literal starts with 0x00 and would otherwise convert to an
  // empty string. The prefix at 5000 puts the expected magic at 5001.
  const std::string plainThenZero = [] {
    std::string t = Filler(6000);
    Put(t, 100, "UPX!");
    Put(t, 5000, std::string("\0UPX!", 5));
    return t;
  }();
  const std::string ffThenZero = [] {
    std::string t = Filler(300);
    Put(t, 10, "\xFFUPX!");
    Put(t, 200, std::string("\0UPX!", 5));
    return t;
  }();
  // The patterns are ranked 0x00-prefixed, 0xFF-prefixed, then plain, whatever their positions. A
  // plain match at offset 0 of the text ends the plain search with no result; with start 1 a magic
  // at 1 does count, so the rule concerns the text's first byte and not the start. Two cases guard
  // the case folding: 0x01 is '!' with bit 0x20 cleared, and 0xD5 is 'U' with the top bit set, so
  // a fold by careless masking would accept them.
  const LocateCase cases[] = {
      {"0x00-prefixed magic beats an earlier plain one", plainThenZero, 0, 5001},
      {"0x00-prefixed magic beats an earlier 0xFF-prefixed one", ffThenZero, 0, 201},
      {"0xFF-prefixed magic beats an earlier plain one", "aUPX!aa\xFFUPX!", 0, 8},
      {"plain magic when no prefixed one", "aaaaUPX!", 0, 4},
      {"lower-case letters", std::string("a\0upx!", 6), 0, 2},
      {"mixed-case letters", "aaUpX!", 0, 2},
      {"the bang has no other case", "aaUPX\x01", 0, std::nullopt},
      {"only ASCII letters fold", "aa\xD5PX!", 0, std::nullopt},
      {"a magic at offset 0 alone is none", "UPX!aaaaaaaa", 0, std::nullopt},
      {"nor does a later plain magic count then", "UPX!aaaaUPX!", 0, std::nullopt},
      {"a prefixed magic still does", "UPX!aaa\xFFUPX!", 0, 8},
      {"the prefix byte must lie at start or later", std::string("\0UPX!", 5), 1, 1},
      {"the magic must be whole", "aaaUPX", 0, std::nullopt},
      {"start past the last magic", "aa\xFFUPX!aa", 4, std::nullopt},
      {"start at the end", "aa\xFFUPX!", 7, std::nullopt},
      {"start past the end", "aa", 9, std::nullopt},
  };
  for (const LocateCase& c : cases) {
    EXPECT_EQ(LocatePackHeader(c.text, c.start), c.magic) << c.name;
  }
}

// The stage's one-pass search gives what asking LocatePackHeader again and
// again, from the byte after each rejected candidate, gives.
TEST(LocatePackHeader, TheOnePassSearchJudgesCandidatesAsTheRestartsDo) {
  // The reference the fast search is held to: slow, but built only on LocatePackHeader.
  const auto byRestarts = [](const std::string& text) -> std::optional<std::size_t> {
    for (std::size_t start = 0;;) {
      const auto m = LocatePackHeader(text, start);
      if (!m) return std::nullopt;
      // The version byte is four past the magic and must exist. Bytes from 0x80 up are rejected
      // whether char is signed or not, being either negative or above 18.
      if (*m + 4 < text.size() && text[*m + 4] >= 1 && text[*m + 4] <= 18) return m;
      // One past the magic, not past the header, so a candidate that begins inside the rejected
      // one is still seen. It also guarantees that the loop advances.
      start = *m + 1;
    }
  };
  const std::string z(1, '\0');
  const std::string texts[] = {
      z + "UPX!\x00" + z + "upx!\x0D",  // the first 0x00-prefixed rejected
      z + "UPX!\x13"
          "aa\xFFUPX!\x0C",             // then the 0xFF-prefixed one
      "\xFFUPX!\x00" + z + "UPX!\x02",  // 0x00-prefixed preferred though later
      z + "UPX!\x00\xFFUPX!\x05"
          "aUPX!\x07",                   // the 0xFF pattern from after the rejected one
      "\xFFUPX!\x00 UPX!\x00 UPX!\x09",  // bare ones after a rejected 0xFF
      "UPX!\x05 UPX!\x06",               // the bare magic at offset 0 ends it
      z + "UPX!\x00UPX!\x05",            // the bare pattern after that
      "aUPX!",                           // the version byte past the end
      "no magic at all",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(LocateAcceptedPackHeader(text, 1, 18), byRestarts(text)) << text;
  }
  // Texts thick with magics of every pattern, counting and rejected, across
  // the blocks of every vector width and the bytes after the last block.
  std::mt19937 generator(7);
  // Joined at random, these give magics with each prefix or none and in two spellings. 0x05 makes
  // an accepted version and 0x13, which is 19, a rejected one; 0x00 and 0xFF can be the version
  // byte of one magic and the prefix of the next.
  const std::string pieces[] = {"UPX!", "uPx!", std::string(1, '\0'), "\xFF", "\x05", "\x13", "a"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // From 0 to 89 pieces of at most four bytes, so a text runs from empty to 356 bytes and can
    // span several 64-byte blocks.
    const std::size_t pieceCount = generator() % 90;
    for (std::size_t i = 0; i < pieceCount; ++i) text += pieces[generator() % std::size(pieces)];
    const std::optional<std::size_t> expected = byRestarts(text);
    for (std::size_t width : {std::size_t{16}, std::size_t{32}, std::size_t{64}}) {
      // Widths above what VectorWidth() reports are left out, so a narrower machine tests fewer of
      // them.
      if (width > VectorWidth()) continue;
      const std::size_t m = FindPackHeaderMagic(ByteView(std::string_view(text)), 1, 18, width);
      EXPECT_EQ(m == kNotFound ? std::nullopt : std::optional<std::size_t>(m), expected)
          << width << ": " << ::testing::PrintToString(text);
    }
  }
}

TEST(ReadPackHeader, DecodesTheAcceptedHeader) {
  std::string file = Filler(400);
  // The prefix goes to 200 and the magic to 201. The fixture's default codes 13, 9, 8, 9 and 38
  // are what the names and numbers below are decoded from.
  Put(file, 200, std::string(1, '\0') + HeaderBytes());
  const PackHeader h = Read(file);
  EXPECT_EQ(h.version, 13);
  EXPECT_EQ(h.format, 9);
  EXPECT_EQ(h.fileTypeName, "win32/pe");
  EXPECT_EQ(h.method, 8);
  EXPECT_EQ(h.methodName, "NRV2E_LE32");
  EXPECT_EQ(h.level, 9);
  EXPECT_EQ(h.filter, 38);
  EXPECT_EQ(h.filterName, "cto32_e8e9_bswap_le");
  EXPECT_EQ(h.originalSize, 4096);
}

// Files with several candidates; `format` tells which candidate was taken.
struct SearchCase {
  const char* name;
  std::string file;
  int version;  // 0: no header
  int format;
};

std::string FillerWith(std::initializer_list<std::pair<std::size_t, std::string>> parts,
                       std::size_t size) {
  std::string file = Filler(size);
  for (const auto& [offset, bytes] : parts) Put(file, offset, bytes);
  return file;
}

// The prefix decides which pattern matches, and any byte other than 0x00 or 0xFF makes the magic a
// plain one. The format only serves to tell candidates apart.
std::string Candidate(std::string_view prefix, std::uint8_t version, std::uint8_t format,
                      std::string_view magic = "UPX!") {
  HeaderFields f;
  f.version = version;
  f.format = format;
  return std::string(prefix) + HeaderBytes(f, magic);
}

TEST(ReadPackHeader, TakesTheFirstCandidateWithAVersionInPatternOrder) {
  // In the restart case the first magic is at 11 and its version byte, at 15, is 0. The search
  // resumes at 12, takes that same 0x00 as a prefix and accepts the magic at 16 with version 13
  // and format 9; skipping the whole rejected header would have given version 14. The "UPX" at 0
  // in the lower-case case is there for hasUpxText, which is case-sensitive; the last case lacks
  // it and finds nothing.
  const SearchCase cases[] = {
      {"0x00-prefixed magic at 5001 beats a plain one at 100",
       FillerWith({{99, Candidate("b", 13, 4)}, {5000, Candidate(kZero, 13, 5)}}, 6000), 13, 5},
      {"lower-case magic with version 12",
       FillerWith({{0, "UPX"}, {50, Candidate(kZero, 12, 6, "upx!")}}, 100), 12, 6},
      {"rejected 0x00-prefixed one, then the 0xFF-prefixed one",
       FillerWith({{10, Candidate(kZero, 0, 4)}, {60, Candidate("\xFF", 13, 5)}}, 120), 13, 5},
      {"after a rejection the 0x00-prefixed pattern is tried first again",
       FillerWith({{10, Candidate(kZero, 0, 4)},
                   {60, Candidate("\xFF", 13, 5)},
                   {120, Candidate(kZero, 13, 6)}},
                  200),
       13, 6},
      {"the restart at the rejected magic + 1 sees a 0x00 in its version byte",
       FillerWith({{10, kZero + "UPX!" + kZero + "UPX!\x0D\x09"}, {40, Candidate(kZero, 14, 4)}},
                  80),
       13, 9},
      {"version 1 is accepted", FillerWith({{10, Candidate(kZero, 1, 4)}}, 60), 1, 4},
      {"version 18 is accepted", FillerWith({{10, Candidate(kZero, 18, 4)}}, 60), 18, 4},
      {"version 19 is rejected", FillerWith({{10, Candidate(kZero, 19, 4)}}, 60), 0, 0},
      {"every candidate rejected",
       FillerWith({{10, Candidate(kZero, 0, 4)}, {60, Candidate("\xFF", 200, 5)}}, 120), 0, 0},
      {"the magic only at offset 0", FillerWith({{0, HeaderBytes()}}, 60), 0, 0},
      {"no magic", FillerWith({{10, "UPX0UPX1"}}, 60), 0, 0},
      {"the gate: \"UPX\" only in small letters",
       FillerWith({{10, Candidate(kZero, 13, 4, "upx!")}}, 60), 0, 0},
  };
  for (const SearchCase& c : cases) {
    const PackHeader h = Read(c.file);
    EXPECT_EQ(h.version, c.version) << c.name;
    EXPECT_EQ(h.format, c.format) << c.name;
  }
}

TEST(ReadPackHeader, NothingIsSearchedWhenTheFileHasNoUpxText) {
  // A header that would be accepted, so the 0 expected below can come only from the cleared flag.
  const std::string file = kZero + HeaderBytes();
  test::StageLog stage;
  RunState run = test::RunOver(file);
  run.hasUpxText = false;
  run.findings.packHeader.version = 7;  // left over: the stage resets it
  ReadPackHeader(run, stage.window);
  EXPECT_EQ(run.findings.packHeader.version, 0);
}

TEST(ReadPackHeader, FormatsOneToThreeCarryNoSizeButAFilter) {
  // Format 4 is the control: with the same size bytes it gives 4096 where 1 to 3 give 0. Filter
  // code 0 still has a name, "Null", which differs from an absent filter.
  for (int format : {1, 2, 3, 4}) {
    HeaderFields f;
    f.format = static_cast<std::uint8_t>(format);
    f.filter = 0;
    const PackHeader h = Read(kZero + kZero + HeaderBytes(f));
    EXPECT_EQ(h.originalSize, format == 4 ? 4096 : 0) << format;
    EXPECT_EQ(h.filterName, "Null") << format;
  }
}

TEST(OriginalSize, LittleEndianFirstThenBigEndianWithinRange) {
  // Sizes up to 29,999,999 are accepted. "00 00 10 02" is 34,603,008 read little-endian, which is
  // too large, so the big-endian 0x1002 = 4098 is taken. "80 C3 C9 01" is 30,000,000 one way and
  // over two billion the other, so the size is 0.
  const struct {
    const char* bytes;
    std::int32_t size;
  } cases[] = {
      {"00 00 00 01", 16'777'216}, {"00 01 00 00", 256},        {"00 00 10 02", 4098},
      {"7F C3 C9 01", 29'999'999}, {"80 C3 C9 01", 0},          {"FF FF FF FF", 0},
      {"00 00 00 00", 0},          {"01 C9 C3 7F", 29'999'999},
  };
  for (const auto& c : cases) {
    const std::string b = Bytes(c.bytes);
    // Through an unsigned byte, as a plain char such as 0xC3 may be negative.
    const auto u = [&](int i) { return static_cast<std::uint8_t>(b[i]); };
    EXPECT_EQ(OriginalSizeFromBytes(u(0), u(1), u(2), u(3)), c.size) << c.bytes;
    HeaderFields f;
    f.sizeBytes = b;
    EXPECT_EQ(Read(kZero + kZero + HeaderBytes(f)).originalSize, c.size) << c.bytes;
  }
}

// A candidate cut off by the end of the file: its fields past the end are
// absent; a missing version byte rejects it. Boundaries in pairs.
TEST(ReadPackHeader, FieldsPastTheEndOfTheFileAreAbsent) {
  const std::string whole = kZero + kZero + HeaderBytes();  // the magic at 2
  // Each row keeps that many bytes from the magic on. The filter is byte 28, so 28 bytes lose it.
  // The size is bytes 24 to 27 and is dropped whole when only three remain. Level is byte 7,
  // method 6, format 5 and version 4, so with 4 bytes the candidate is rejected.
  const struct {
    std::size_t bytesFromMagic;
    int version;
    const char* fileType;
    int level;
    std::int32_t size;
    const char* filterName;
  } cases[] = {
      {29, 13, "win32/pe", 9, 4096, "cto32_e8e9_bswap_le"},
      {28, 13, "win32/pe", 9, 4096, ""},
      {27, 13, "win32/pe", 9, 0, ""},
      {8, 13, "win32/pe", 9, 0, ""},
      {7, 13, "win32/pe", 0, 0, ""},
      {6, 13, "win32/pe", 0, 0, ""},
      {5, 13, "", 0, 0, ""},
      {4, 0, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    const PackHeader h = Read(whole.substr(0, 2 + c.bytesFromMagic));
    EXPECT_EQ(h.version, c.version) << c.bytesFromMagic;
    EXPECT_EQ(h.fileTypeName, c.fileType) << c.bytesFromMagic;
    EXPECT_EQ(h.methodName, c.bytesFromMagic >= 7 ? "NRV2E_LE32" : "") << c.bytesFromMagic;
    EXPECT_EQ(h.level, c.level) << c.bytesFromMagic;
    EXPECT_EQ(h.originalSize, c.size) << c.bytesFromMagic;
    EXPECT_EQ(h.filterName, c.filterName) << c.bytesFromMagic;
  }
}

// Hostile input: megabytes of candidates that are all rejected, where a search
// that starts all three patterns afresh after each rejection is quadratic.
// Each file ends with one good candidate, which must still be found.
TEST(ReadPackHeader, ManyRejectedCandidatesTakeLinearTime) {
  constexpr std::size_t kTarget = 4u << 20;
  // Every unit is six bytes, which makes about 699,000 rejected candidates. Each starts with a
  // byte before the magic, since a plain magic at offset 0 would end the search at once. The
  // capital letters of the last candidate also set hasUpxText for the lower-case file.
  const struct {
    const char* name;
    std::string unit;  // one rejected candidate
    std::string last;  // the accepted one
  } cases[] = {
      {"0xFF-prefixed, version 0", "\xFFUPX!" + kZero, Candidate("\xFF", 13, 9)},
      {"plain, version 0", "aUPX!" + kZero, Candidate("a", 13, 9)},
      {"plain, lower case, version 19", "aupx!\x13", Candidate("a", 13, 9)},
      {"0x00-prefixed, version 0", kZero + "UPX!" + kZero, Candidate(kZero, 13, 9)},
  };
  for (const auto& c : cases) {
    std::string file;
    // The 64 spare bytes hold the overshoot of the last unit, at most 5, and the 30 bytes of the
    // final candidate, so the string is not reallocated.
    file.reserve(kTarget + 64);
    while (file.size() < kTarget) file += c.unit;
    file += c.last;
    const auto began = std::chrono::steady_clock::now();
    const PackHeader h = Read(file);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(h.version, 13) << c.name;
    EXPECT_EQ(h.format, 9) << c.name;
#ifdef NDEBUG  // timed in the optimised build only
    EXPECT_LT(took, std::chrono::seconds(1)) << c.name;
#else
    (void)took;
#endif
  }
}

}  // namespace
}  // namespace kestrune
