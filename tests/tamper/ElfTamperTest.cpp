// The tamper diagnosis and the repair of packed ELF files: each change made
// in code to intact samples of both byte orders, both classes and header
// versions 13 and 14 (every intact sample), diagnosed where it is and undone
// byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elf/ElfSamples.h"
#include "kestrune/elf/ElfReader.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/tamper/RepairTampering.h"
#include "support/Support.h"
#include "tamper/TamperCase.h"

namespace kestrune {
namespace {

using test::ExpectedTampering;
using test::View;

// One sample under test: where its structures stand, its sizes in its order.
struct Target {
  // Both members are references, so a Target must not outlive the sample or the untouched bytes it
  // was made from.
  const test::ElfSample& sample;
  const std::string& intact;

  // The magic is the second 32-bit word of its structure, so it stands 4 bytes in, here and in the
  // end marker.
  std::uint64_t LInfoMagic() const { return sample.Layout("l_info") + 4; }
  std::uint64_t EndMarkerMagic() const { return sample.Layout("end_marker") + 4; }
  std::uint64_t PackHeader() const { return sample.Layout("pack_header"); }
  // One byte, at offset 31 of the pack header. The cases below change it and expect it back as a
  // single byte.
  std::uint64_t Checksum() const { return PackHeader() + 31; }
  // Skips the first word of p_info. p_filesize stands here and p_blocksize 4 bytes further on.
  std::uint64_t PInfoSizes() const { return sample.Layout("p_info") + 4; }
  // Four bytes in the sample's own byte order, so the result can be compared with raw file bytes
  // or written over them.
  std::string Word(std::uint64_t v) const { return test::Encoded(v, 4, sample.BigEndian()); }
  std::string Sizes(std::uint64_t fileSize, std::uint64_t blockSize) const {
    return Word(fileSize) + Word(blockSize);
  }
  std::string IntactSizes() const { return Sizes(sample.FileSize(), sample.BlockSize()); }
  // The overlay offset word is four bytes long and ends an intact sample, so appended bytes start
  // exactly here.
  std::uint64_t TrailerEnd() const { return sample.Layout("overlay_offset_word") + 4; }
  // ELF64 widens e_entry, e_phoff and e_shoff to 8 bytes, which moves the fields after them as
  // well. That is why the width and both offsets below depend on the class.
  unsigned ShoffWidth() const { return sample.Is64() ? 8 : 4; }
  std::uint64_t ShoffOffset() const { return sample.Is64() ? 0x28 : 0x20; }
  std::uint64_t ShentsizeOffset() const { return sample.Is64() ? 0x3A : 0x2E; }
  // e_shoff, then e_shentsize, e_shnum and e_shstrndx, as `bytes` holds them.
  std::string SectionFields(const std::string& bytes) const {
    // The 6 bytes are three 16-bit fields in a row. The result is 14 bytes for a 64-bit file and
    // 10 for a 32-bit one, with the fields between e_shoff and e_shentsize left out.
    return bytes.substr(ShoffOffset(), ShoffWidth()) + bytes.substr(ShentsizeOffset(), 6);
  }
};

// Changes the bytes; gives the diagnosis expected of them, in the
// diagnosis's order (l_info, end marker, pack header, p_info, the bytes
// after the trailer, section headers, checksum).
using ElfChange = std::function<std::vector<ExpectedTampering>(std::string&, const Target&)>;

// The change edits the bytes in place and returns what the diagnosis must then say. It runs once
// for each sample, so whatever depends on the sample has to come from the Target.
struct ElfCase {
  std::string name;
  ElfChange change;
};

// A finding for a damaged magic: the bytes found there, and the "UPX!" the repair has to put back.
ExpectedTampering Magic(const char* kind, std::uint64_t at, std::string found) {
  return {kind, at, std::move(found), "UPX!"};
}

// Cases that expect an empty list stand for changes that must not count as tampering.
std::vector<ElfCase> Cases() {
  std::vector<ElfCase> cases;
  // The replacements with zero bytes are built with an explicit length, since a plain literal
  // would end at its first zero and no longer be four bytes long.
  for (const std::string& with : {std::string("OPS!"), std::string(4, '\0'), std::string("YTS\x99"),
                                  std::string("\x10\xF0\x00\x00", 4)}) {
    // The lambda captures the replacement by value. It runs long after this loop and its list of
    // strings are gone, so a captured reference would dangle.
    cases.push_back({"l_info magic -> " + test::HexBytesOf(with),
                     [with](std::string& b, const Target& t) -> std::vector<ExpectedTampering> {
                       test::Overwrite(b, t.LInfoMagic(), with);
                       return {Magic(tamper::kLInfoMagic, t.LInfoMagic(), with)};
                     }});
  }
  cases.push_back({"end marker magic", [](std::string& b, const Target& t) {
                     test::Overwrite(b, t.EndMarkerMagic(), "OPS!");
                     return std::vector<ExpectedTampering>{
                         Magic(tamper::kEndMarkerMagic, t.EndMarkerMagic(), "OPS!")};
                   }});
  // The packed structure must still be located with this magic gone, because the test asserts that
  // before it diagnoses anything.
  cases.push_back({"pack header magic", [](std::string& b, const Target& t) {
                     test::Overwrite(b, t.PackHeader(), "YTS\x99");
                     return std::vector<ExpectedTampering>{
                         Magic(tamper::kPackHeaderMagic, t.PackHeader(), "YTS\x99")};
                   }});
  // With all three magics overwritten, locating the structure cannot rest on finding "UPX!" at any
  // of these places.
  cases.push_back(
      {"every magic", [](std::string& b, const Target& t) {
         for (const std::uint64_t at : {t.LInfoMagic(), t.EndMarkerMagic(), t.PackHeader()}) {
           test::Overwrite(b, at, "OPS!");
         }
         return std::vector<ExpectedTampering>{
             Magic(tamper::kLInfoMagic, t.LInfoMagic(), "OPS!"),
             Magic(tamper::kEndMarkerMagic, t.EndMarkerMagic(), "OPS!"),
             Magic(tamper::kPackHeaderMagic, t.PackHeader(), "OPS!")};
       }});
  // Builds a case that rewrites the two p_info sizes. The new sizes come from a function because
  // they depend on the sample. Both fields are expected as one 8-byte finding, even when just one
  // of them changed.
  const auto sizes = [](std::string name, std::function<std::string(const Target&)> with) {
    return ElfCase{std::move(name), [with](std::string& b, const Target& t) {
                     const std::string found = with(t);
                     test::Overwrite(b, t.PInfoSizes(), found);
                     return std::vector<ExpectedTampering>{
                         {tamper::kPInfoSizes, t.PInfoSizes(), found, t.IntactSizes()}};
                   }};
  };
  cases.push_back(
      sizes("p_filesize zeroed", [](const Target& t) { return t.Sizes(0, t.sample.BlockSize()); }));
  cases.push_back(
      sizes("p_blocksize zeroed", [](const Target& t) { return t.Sizes(t.sample.FileSize(), 0); }));
  cases.push_back(sizes("both sizes zeroed", [](const Target& t) { return t.Sizes(0, 0); }));
  // One more than the file size is the smallest block size that is too large: 1001 for a file of
  // 1000 bytes.
  cases.push_back(sizes("p_blocksize above p_filesize", [](const Target& t) {
    return t.Sizes(t.sample.FileSize(), t.sample.FileSize() + 1);
  }));
  // The block size keeps its true value here, so the repair without a known block size must also
  // restore the intact bytes exactly.
  cases.push_back(sizes("p_filesize off by one", [](const Target& t) {
    return t.Sizes(t.sample.FileSize() - 1, t.sample.BlockSize());
  }));
  // The finding quotes just the first 16 appended bytes, so the full length is given separately.
  // The empty replacement means the bytes are to be cut off.
  cases.push_back({"junk appended", [](std::string& b, const Target& t) {
                     const std::string junk = "\x01junk after the trailer, 40 bytes long.";
                     b += junk;
                     return std::vector<ExpectedTampering>{{tamper::kTrailingBytes, t.TrailerEnd(),
                                                            junk.substr(0, 16), "", junk.size()}};
                   }});
  // The 16 quoted bytes are all zero here. The finding exists because of the "Z" after 20 zeros,
  // and its length of 21 covers the zeros too.
  cases.push_back({"zeros, then junk appended", [](std::string& b, const Target& t) {
                     const std::string junk = std::string(20, '\0') + "Z";
                     b += junk;
                     return std::vector<ExpectedTampering>{
                         {tamper::kTrailingBytes, t.TrailerEnd(), junk.substr(0, 16), "", 21}};
                   }});
  // Zeros alone count as padding: no finding, and so no repaired file either.
  cases.push_back({"zeros appended", [](std::string& b, const Target&) {
                     b += std::string(4096, '\0');
                     return std::vector<ExpectedTampering>{};
                   }});
  cases.push_back({"section-header fields 0xFF", [](std::string& b, const Target& t) {
                     test::Overwrite(b, t.ShoffOffset(), std::string(t.ShoffWidth(), '\xFF'));
                     // Starting 2 bytes in leaves e_shentsize intact; the 4 bytes cover e_shnum
                     // and e_shstrndx.
                     test::Overwrite(b, t.ShentsizeOffset() + 2, std::string(4, '\xFF'));
                     // The found fields are read back from the changed bytes, so this has to
                     // follow both overwrites.
                     return std::vector<ExpectedTampering>{{tamper::kSectionHeaders,
                                                            t.ShoffOffset(), t.SectionFields(b),
                                                            t.SectionFields(t.intact)}};
                   }});
  cases.push_back({"e_shentsize 0xFFFF as well", [](std::string& b, const Target& t) {
                     test::Overwrite(b, t.ShoffOffset(), std::string(t.ShoffWidth(), '\xFF'));
                     test::Overwrite(b, t.ShentsizeOffset(), std::string(6, '\xFF'));
                     return std::vector<ExpectedTampering>{{tamper::kSectionHeaders,
                                                            t.ShoffOffset(), t.SectionFields(b),
                                                            t.SectionFields(t.intact)}};
                   }});
  cases.push_back(
      {"e_shnum alone", [](std::string& b, const Target& t) {
         // The finding still covers the whole group of fields although one changed. The count is
         // written in the sample's byte order, and the case needs a sample whose intact count is
         // not 3.
         test::Overwrite(b, t.ShentsizeOffset() + 2, test::Encoded(3, 2, t.sample.BigEndian()));
         return std::vector<ExpectedTampering>{{tamper::kSectionHeaders, t.ShoffOffset(),
                                                t.SectionFields(b), t.SectionFields(t.intact)}};
       }});
  cases.push_back({"header checksum", [](std::string& b, const Target& t) {
                     // An exclusive or with a nonzero value changes any byte, whatever the sample
                     // holds: 0x40 becomes 0x61.
                     b[t.Checksum()] = static_cast<char>(b[t.Checksum()] ^ 0x21);
                     return std::vector<ExpectedTampering>{{tamper::kHeaderChecksum, t.Checksum(),
                                                            b.substr(t.Checksum(), 1),
                                                            t.intact.substr(t.Checksum(), 1)}};
                   }});
  // The pack header's magic is the one magic left in place; every other kind of damage is
  // combined.
  cases.push_back(
      {"everything the pack header's magic allows at once", [](std::string& b, const Target& t) {
         test::Overwrite(b, t.LInfoMagic(), "OPS!");
         test::Overwrite(b, t.EndMarkerMagic(), "OPS!");
         test::Overwrite(b, t.PInfoSizes(), t.Sizes(0, 0));
         test::Overwrite(b, t.ShoffOffset(), std::string(t.ShoffWidth(), '\xFF'));
         b[t.Checksum()] = static_cast<char>(b[t.Checksum()] + 1);
         b += "tail";
         // The list follows the order of the diagnosis, not the order of the writes above. "tail"
         // is shorter than 16 bytes, so it is quoted whole.
         return std::vector<ExpectedTampering>{
             Magic(tamper::kLInfoMagic, t.LInfoMagic(), "OPS!"),
             Magic(tamper::kEndMarkerMagic, t.EndMarkerMagic(), "OPS!"),
             {tamper::kPInfoSizes, t.PInfoSizes(), t.Sizes(0, 0), t.IntactSizes()},
             {tamper::kTrailingBytes, t.TrailerEnd(), "tail", ""},
             {tamper::kSectionHeaders, t.ShoffOffset(), t.SectionFields(b),
              t.SectionFields(t.intact)},
             {tamper::kHeaderChecksum, t.Checksum(), b.substr(t.Checksum(), 1),
              t.intact.substr(t.Checksum(), 1)}};
       }});
  return cases;
}

TEST(ElfTampering, EachChangeDiagnosedAndUndone) {
  for (const test::ElfSample& sample : test::IntactElfSamples()) {
    const std::string file = sample.file;
    const std::string intact = sample.Bytes();
    const Target target{sample, intact};
    for (const ElfCase& c : Cases()) {
      SCOPED_TRACE(std::string(file) + ": " + c.name);
      std::string bytes = intact;
      // The change must run before the reads below, since it alters the bytes and gives the
      // expected findings in one call.
      const std::vector<ExpectedTampering> expected = c.change(bytes, target);
      // The header has to be readable even when its section-header fields are filled with 0xFF.
      const std::optional<ElfHeader> elf = ReadElfHeader(View(bytes));
      ASSERT_TRUE(elf);
      // A failed assertion leaves the whole test, so the remaining cases and samples are then not
      // run.
      const std::optional<PackedElfStructure> packed = LocatePackedElf(View(bytes), *elf);
      ASSERT_TRUE(packed);
      const std::vector<Tampering> found =
          DiagnoseElfTampering(View(bytes), *packed, sample.BlockSize());
      test::ExpectDiagnosis(found, expected);
      // Each kind of damage in the table can be undone, so a file is repairable exactly when
      // something is expected.
      EXPECT_EQ(Repairable(found), !expected.empty());

      const std::optional<std::string> repaired = RepairFile(View(bytes), found);
      // With nothing to undo, the repair gives no file at all rather than an unchanged copy. The
      // checks after this block need a repaired file, hence the continue.
      if (expected.empty()) {
        EXPECT_FALSE(repaired);
        EXPECT_TRUE(DiagnoseFile(View(bytes)).empty());
        continue;
      }
      ASSERT_TRUE(repaired);
      EXPECT_EQ(test::FirstDifference(*repaired, intact), -1);

      // On its own, without the exact block size, the diagnosis finds the
      // same; a changed p_blocksize is then restored to p_filesize.
      const std::vector<Tampering> alone = DiagnoseFile(View(bytes));
      // Equal lengths are asserted first because the loop indexes both lists. Just the kinds are
      // compared, as the replacement for the sizes may differ without the exact block size.
      ASSERT_EQ(alone.size(), found.size());
      for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(alone[i].kind, found[i].kind);
      const std::optional<std::string> repairedAlone = RepairFile(View(bytes), alone);
      ASSERT_TRUE(repairedAlone);
      std::string want = intact;
      const auto block = static_cast<std::size_t>(target.PInfoSizes() + 4);
      const std::uint64_t tamperedBlock = test::Decoded(bytes, block, 4, sample.BigEndian());
      // Zero or more than the file size is plainly wrong, and the file size is then the fallback.
      // With true sizes 1000 and 590, a zeroed block size comes back as 1000, not 590. A block
      // size still reading 590 is kept, even when p_filesize was changed to 999.
      if (tamperedBlock == 0 || tamperedBlock > sample.FileSize()) {
        test::Overwrite(want, block, target.Word(sample.FileSize()));
      }
      EXPECT_EQ(test::FirstDifference(*repairedAlone, want), -1);
    }
  }
}

TEST(ElfTampering, IntactSamplesDiagnoseClean) {
  for (const test::ElfSample& s : test::IntactElfSamples()) {
    SCOPED_TRACE(s.file);
    const std::string bytes = s.Bytes();
    const ElfHeader elf = *ReadElfHeader(View(bytes));
    const std::optional<PackedElfStructure> packed = LocatePackedElf(View(bytes), elf);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(DiagnoseElfTampering(View(bytes), *packed, s.BlockSize()).empty());
    // Not knowing the block size must not by itself produce a finding.
    EXPECT_TRUE(DiagnoseElfTampering(View(bytes), *packed, std::nullopt).empty());
  }
}

TEST(ElfTampering, RepairRefusesBytesThatNoLongerMatch) {
  const test::ElfSample sample = test::ElfSampleNamed("small-armel-upx423");
  std::string bytes = sample.Bytes();
  test::Overwrite(bytes, sample.Layout("l_info") + 4, "OPS!");
  const std::vector<Tampering> found = DiagnoseFile(View(bytes));
  // Exactly one finding, which records "OPS!" as the bytes it saw.
  ASSERT_EQ(found.size(), 1u);
  // The same diagnosis over bytes changed since.
  std::string since = bytes;
  // The place is the same but the bytes are not those the diagnosis recorded, so the repair must
  // compare before it writes, and refuse.
  test::Overwrite(since, sample.Layout("l_info") + 4, "ZZZ!");
  EXPECT_FALSE(RepairTampering(View(since), found));
  EXPECT_FALSE(RepairFile(View(since), found));
  // A diagnosis with no repair in it.
  EXPECT_FALSE(RepairTampering(View(bytes), {}));
}

TEST(PackerBlockSize, FollowsTheHeaderVersionAndTheLayout) {
  // Sets the three fields the expected sizes are worked out from; the others keep their defaults.
  const auto ph = [](std::uint32_t type, std::uint64_t offset, std::uint64_t filesz) {
    ElfProgramHeader h;
    h.type = type;
    h.offset = offset;
    h.filesz = filesz;
    return h;
  };
  const struct {
    const char* name;
    // Below 14 the block size is the file size, whatever the program headers say: 1000 even with a
    // PT_LOAD of 600.
    std::uint8_t version;
    // The execve layout needs no program headers. Its block size is the file size up to a cap of
    // 512 KiB, so 600 KiB gives 524288.
    ElfPackKind kind;
    // Zero stands for an unknown size and gives no answer.
    std::uint64_t fileSize;
    // For version 14 the result is the larger of the biggest PT_LOAD and the bytes after the
    // highest one. Segments of 400 and 590 end at 990 and leave 10, so 590 wins over 10, and the
    // larger non-PT_LOAD entries are ignored. Segments of 300 and 200 end at 500 and leave 500,
    // which beats 300.
    std::vector<ElfProgramHeader> original;
    // Empty when no size can be worked out: version 14 without a PT_LOAD, or with one that ends
    // past the file, as 1 + 1000 does in a file of 1000.
    std::optional<std::uint32_t> blockSize;
  } kCases[] = {
      {"version 13: the file size", 13, ElfPackKind::Program, 1000, {ph(kPtLoad, 0, 600)}, 1000},
      {"version 11, no headers", 11, ElfPackKind::Program, 5, {}, 5},
      {"version 14: the largest PT_LOAD",
       14,
       ElfPackKind::Program,
       1000,
       {ph(kPtLoad, 0, 400), ph(kPtLoad, 400, 590), ph(6, 0, 900), ph(4, 0, 999)},
       590},
      {"version 14: the bytes after the highest PT_LOAD, when more",
       14,
       ElfPackKind::Program,
       1000,
       {ph(kPtLoad, 0, 300), ph(kPtLoad, 300, 200)},
       500},
      {"version 14, one PT_LOAD of the whole file",
       14,
       ElfPackKind::Program,
       1000,
       {ph(kPtLoad, 0, 1000)},
       1000},
      {"version 14, no PT_LOAD", 14, ElfPackKind::Program, 1000, {ph(4, 0, 500)}, std::nullopt},
      {"version 14, no headers", 14, ElfPackKind::Program, 1000, {}, std::nullopt},
      {"version 14, a PT_LOAD past the file",
       14,
       ElfPackKind::Program,
       1000,
       {ph(kPtLoad, 1, 1000)},
       std::nullopt},
      {"execve layout, small", 13, ElfPackKind::Execve, 1000, {}, 1000},
      {"execve layout, large", 14, ElfPackKind::Execve, 600 << 10, {}, 512 << 10},
      {"no file size", 13, ElfPackKind::Program, 0, {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    PackedElfStructure packed;
    // Version and kind are all that is set in the structure, so the answer has to come from these,
    // the file size and the headers.
    packed.packHeader.version = c.version;
    packed.kind = c.kind;
    EXPECT_EQ(PackerBlockSize(packed, c.fileSize, c.original), c.blockSize) << c.name;
  }
}

TEST(PackerBlockSize, GivesEverySamplesBlockSizeFromItsOriginalProgram) {
  for (const test::ElfSample& s : test::IntactElfSamples()) {
    SCOPED_TRACE(s.file);
    // A fresh engine for each sample, so no findings carry over from the run before.
    test::TestEngine t;
    t.Run(test::kElfData / s.file);
    const Findings& findings = t.engine.findings;
    // Guards the use of the original's program headers below.
    ASSERT_TRUE(findings.original);
    const std::string bytes = s.Bytes();
    const std::optional<PackedElfStructure> packed =
        LocatePackedElf(View(bytes), *ReadElfHeader(View(bytes)));
    ASSERT_TRUE(packed);
    // These headers belong to the original program as the run found it. The result must equal the
    // sample's recorded block size.
    EXPECT_EQ(PackerBlockSize(*packed, s.FileSize(), findings.original->programHeaders),
              s.BlockSize());
    // The same run must also report an intact sample as untouched, with nothing to repair.
    EXPECT_TRUE(findings.tampering.empty());
    EXPECT_FALSE(findings.repairable);
  }
}

}  // namespace
}  // namespace kestrune
