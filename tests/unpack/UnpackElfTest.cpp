// Packed Linux programs unpacked: every sample, tampered copies too, equals
// what the packer's own unpacker writes; layouts no sample shows are packed
// in code as the format pages describe them and must come back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elf/ElfSamples.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/tamper/RepairTampering.h"
#include "kestrune/unpack/Unpack.h"
#include "unpack/PackedElfBuilder.h"
#include "unpack/PeSamples.h"

namespace kestrune {
namespace {

using test::View;
std::string Unpacked(const std::string& bytes) {
  const UnpackResult result = UnpackFile(View(bytes), kDefaultMaxUnpacked);
  EXPECT_TRUE(result.bytes) << result.error;
  if (!result.bytes) return {};
  return {result.bytes->begin(), result.bytes->end()};
}

void ExpectSameBytes(const std::string& got, const std::string& want) {
  EXPECT_EQ(test::Difference(got, want), "");
}

TEST(UnpackElf, EverySampleAsThePackersUnpackerWritesIt) {
  for (const test::ElfSample& s : test::ElfSamples()) {
    SCOPED_TRACE(s.file);
    const std::string want =
        test::ReadFile(test::kElfData / s.entry["unpacked"].get<std::string>());
    ASSERT_FALSE(want.empty());
    ExpectSameBytes(Unpacked(s.Bytes()), want);
  }
}

TEST(UnpackElf, NothingFromDamagedOrForeignBytes) {
  const test::ElfSample s = test::ElfSampleNamed("small-i386-upx423");
  std::string damaged = s.Bytes();
  damaged[s.Layout("first_b_info") + 12 + 5] ^= 0x01;  // a literal of the first block
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
    const char* error;
  } kCases[] = {
      {"a changed literal", damaged, kDefaultMaxUnpacked,
       "the packed data is damaged (checksums of the packed and the unpacked data differ from "
       "the pack header's)"},
      {"over the limit", s.Bytes(), s.FileSize() - 1,
       "the packed data is implausible (the original file size exceeds the unpacking limit)"},
      {"not packed", test::ReadFile(test::kElfData / "unpacked/small-i386-upx423"),
       kDefaultMaxUnpacked, "not packed by the packer"},
      {"no file", "", kDefaultMaxUnpacked, "not packed by the packer"},
  };
  for (const auto& c : kCases) {
    const UnpackResult result = UnpackFile(View(c.bytes), c.limit);
    EXPECT_FALSE(result.bytes) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

// An i386 program of two segments with a gap between them and data after
// the last, as every layout below starts from.
struct Program {
  test::Original original;
  std::string bytes;
};

Program TwoSegments(std::uint64_t gap = 0x300, std::uint64_t tail = 0x200) {
  Program p;
  p.original.headers = {test::Load(0, 0x800, test::kPfR | test::kPfX),
                        test::Load(0x800 + gap, 0x400, test::kPfR | test::kPfW)};
  p.bytes = p.original.Build(0x800 + gap + 0x400 + tail);
  return p;
}

struct Fixture {
  const char* name;
  Program program;
  test::PackOptions options;
  ElfPackKind kind;
  bool packerFault;
};

std::vector<Fixture> Fixtures() {
  using test::Generation;
  using test::Layout;
  std::vector<Fixture> out;
  out.push_back({"4.x", TwoSegments(), {}, ElfPackKind::Program, false});
  out.push_back(
      {"3.x", TwoSegments(), {.generation = Generation::V3x}, ElfPackKind::Program, false});
  out.push_back({"3.04: the end marker before the loader",
                 TwoSegments(),
                 {.generation = Generation::V304},
                 ElfPackKind::Program,
                 false});
  // No gaps: the loader follows the last segment's block; its zero first
  // word must not end the walk.
  for (const bool zero : {true, false}) {
    test::PackOptions options{.generation = Generation::V3x, .loaderStartsWithZero = zero};
    out.push_back({zero ? "3.9x without gaps, the loader's zero word first" : "3.9x without gaps",
                   TwoSegments(0, 0), options, ElfPackKind::Program, false});
  }
  // A gap larger than p_blocksize, its middle block incompressible: the
  // packer's c_adler fault restarts the chain there.
  Program noisy = TwoSegments(0x1800);
  const std::string noise = test::NoiseBytes(0x800, 3);
  noisy.bytes.replace(0x1000, noise.size(), noise);
  out.push_back({"4.x, a stored block inside a gap", noisy, {}, ElfPackKind::Program, false});
  out.push_back({"4.x c_adler fault", noisy, {.packerFault = true}, ElfPackKind::Program, true});
  out.push_back({"execve layout, several blocks",
                 TwoSegments(),
                 {.layout = Layout::Execve, .format = 10, .blockSize = 0x400},
                 ElfPackKind::Execve,
                 false});
  out.push_back({"execve layout, one block",
                 TwoSegments(),
                 {.layout = Layout::Execve, .format = 10},
                 ElfPackKind::Execve,
                 false});
  return out;
}

// The run's view of a packed file: its structure and its data checked.
struct Seen {
  std::optional<PackedElfStructure> packed;
  PackedDataCheck check;
};

Seen See(const std::string& bytes) {
  Seen seen;
  const std::optional<ElfHeader> elf = ReadElfHeader(View(bytes));
  if (!elf) return seen;
  seen.packed = LocatePackedElf(View(bytes), *elf);
  if (seen.packed) seen.check = CheckElfPackedData(View(bytes), *seen.packed, kDefaultMaxUnpacked);
  return seen;
}

TEST(UnpackElf, LayoutsBuiltAsThePagesDescribeThem) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    test::PackedElfBuilder builder(f.program.original, f.program.bytes, f.options);
    const std::string packed = builder.Pack();
    const Seen seen = See(packed);
    ASSERT_TRUE(seen.packed);
    EXPECT_EQ(seen.packed->kind, f.kind);
    ASSERT_EQ(seen.check.state, PackedData::State::Intact) << seen.check.reason;
    ASSERT_TRUE(seen.check.checksums);
    EXPECT_EQ(seen.check.checksums->packerFault, f.packerFault);
    ExpectSameBytes(Unpacked(packed), f.program.bytes);
    EXPECT_TRUE(DiagnoseFile(View(packed)).empty());
  }
}

TEST(UnpackElf, TheFaultIsNoExcuseForOtherChanges) {
  // The same stored block changed: neither chain holds.
  Fixture f = Fixtures()[6];
  ASSERT_TRUE(f.packerFault);
  std::string packed =
      test::PackedElfBuilder(f.program.original, f.program.bytes, f.options).Pack();
  const std::size_t at = packed.find(test::NoiseBytes(0x800, 3).substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  packed[at + 10] ^= 0x01;
  EXPECT_EQ(See(packed).check.state, PackedData::State::Damaged);
}

TEST(UnpackElf, TheEndMarkerIsDiagnosedWhereTheWalkEnds) {
  // 3.04 writes it before the loader, far from the pack header; one byte of
  // the magic changed is found at its place and repaired back.
  for (const Fixture& f : {Fixtures()[0], Fixtures()[2]}) {
    SCOPED_TRACE(f.name);
    const std::string intact =
        test::PackedElfBuilder(f.program.original, f.program.bytes, f.options).Pack();
    const std::uint64_t marker = *See(intact).packed->layout.endMarker;
    std::string bytes = intact;
    bytes[marker + 7] = '?';
    const std::vector<Tampering> found = DiagnoseFile(View(bytes));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, "end_marker_magic");
    EXPECT_EQ(found[0].offset, marker + 4);
    EXPECT_EQ(found[0].found, "UPX?");
    const std::optional<std::string> repaired = RepairFile(View(bytes), found);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(*repaired, intact);
    ExpectSameBytes(Unpacked(bytes), f.program.bytes);
  }
}

// Shared libraries: the first segment read-only and kept in the clear up to
// its end (E), the code segment packed, the writable one (holding the
// dynamic section) copied as it was, the init hook undone.
struct Library {
  test::Original original;
  std::string bytes;
  std::string hooked;
  test::PackOptions options;
};

// The library's addresses are its file offsets plus kBase.
constexpr std::uint64_t kBase = 0x10000;
constexpr std::uint64_t kLoaderAddress = kBase + 0x5000;
constexpr std::uint64_t kInit = kBase + 0x1130;

// Writes the dynamic entries (tag, value) at `at`.
void PutDynamic(std::string& bytes, std::uint64_t at, const test::Original& o,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
  const unsigned word = o.is64 ? 8 : 4;
  for (const auto& [tag, value] : entries) {
    test::Overwrite(bytes, at, test::Encoded(tag, word, o.bigEndian));
    test::Overwrite(bytes, at + word, test::Encoded(value, word, o.bigEndian));
    at += 2 * word;
  }
}

Library LibraryOf(bool is64) {
  Library l;
  test::Original& o = l.original;
  o.is64 = is64;
  o.machine = is64 ? 62 : 3;
  o.type = 3;
  const std::uint64_t rw = 0x2400;
  ElfProgramHeader dynamic =
      test::Load(rw + 0x100, 0x100, test::kPfR | test::kPfW, kBase + rw + 0x100);
  dynamic.type = test::kPtDynamicType;
  o.headers = {test::Load(0, 0x1000, test::kPfR, kBase),
               test::Load(0x1000, 0x1000, test::kPfR | test::kPfX, kBase + 0x1000),
               test::Load(rw, 0x400, test::kPfR | test::kPfW, kBase + rw), dynamic};
  l.bytes = o.Build(0x2A00);
  l.options = {.layout = test::Layout::SharedLibrary,
               .format = static_cast<std::uint8_t>(is64 ? 22 : 12),
               .originalInit = kInit,
               .clearEnd = 0x1000};
  return l;
}

Library InitHooked(bool is64) {
  Library l = LibraryOf(is64);
  const std::uint64_t dynamic = 0x2500;
  PutDynamic(l.bytes, dynamic, l.original, {{6, kBase + 0x400}, {12, kInit}, {0, 0}, {0, 0}});
  l.hooked = l.bytes;
  PutDynamic(l.hooked, dynamic, l.original,
             {{6, kBase + 0x400}, {12, kLoaderAddress}, {0, 0}, {0, 0}});
  return l;
}

// The init array's first slot (in the writable segment) filled by a
// relocation in the clear bytes; the packer saved that relocation in the
// dynamic symbol table's first entry and named it in the first DT_NULL.
Library ArrayHooked(bool is64) {
  Library l = LibraryOf(is64);
  const test::Original& o = l.original;
  const unsigned word = is64 ? 8 : 4;
  const std::uint64_t symtab = 0x400, relocation = 0x600, slot = 0x2480, dynamic = 0x2500;
  const std::uint64_t relative = 8;
  // Offsets into the file; what the file holds are addresses.
  const auto put = [&](std::string& b, std::uint64_t at, std::uint64_t v) {
    test::Overwrite(b, at, test::Encoded(v, word, o.bigEndian));
  };
  {
    std::string* b = &l.bytes;
    test::Overwrite(*b, symtab, std::string(24, '\0'));
    put(*b, relocation, kBase + slot);
    put(*b, relocation + word, relative);
    if (is64) put(*b, relocation + 2 * word, kInit);
    put(*b, slot, kInit);
    PutDynamic(*b, dynamic, o, {{6, kBase + symtab}, {25, kBase + slot}, {0, 0}, {0, 0}});
  }
  l.hooked = l.bytes;
  put(l.hooked, symtab, kBase + slot);
  put(l.hooked, symtab + word, relative);
  if (is64) put(l.hooked, symtab + 2 * word, kInit);
  put(l.hooked, relocation + word, 0);  // R_*_NONE
  if (is64) put(l.hooked, relocation + 2 * word, kLoaderAddress);
  put(l.hooked, slot, kLoaderAddress);
  PutDynamic(l.hooked, dynamic, o,
             {{6, kBase + symtab}, {25, kBase + slot}, {0, kBase + relocation}, {0, 0}});
  return l;
}

TEST(UnpackElf, SharedLibrariesGetTheirInitHookBack) {
  const struct {
    const char* name;
    Library library;
  } kCases[] = {
      {"amd64, DT_INIT", InitHooked(true)},
      {"i386, DT_INIT", InitHooked(false)},
      {"amd64, init array (RELA)", ArrayHooked(true)},
      {"i386, init array (REL)", ArrayHooked(false)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Library& l = c.library;
    ASSERT_NE(l.hooked, l.bytes);
    const std::string packed =
        test::PackedElfBuilder(l.original, l.bytes, l.options).Hooked(l.hooked).Pack();
    const Seen seen = See(packed);
    ASSERT_TRUE(seen.packed);
    EXPECT_EQ(seen.packed->kind, ElfPackKind::SharedLibrary);
    EXPECT_EQ(seen.packed->layout.lInfo, l.options.clearEnd);
    ASSERT_EQ(seen.check.state, PackedData::State::Intact) << seen.check.reason;
    ExpectSameBytes(Unpacked(packed), l.bytes);
  }
}

}  // namespace
}  // namespace kestrune
