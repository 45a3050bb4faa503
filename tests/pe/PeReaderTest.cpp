/*
 * Builds PE images in memory, damages or varies single fields, and checks the ImageModel that
 * LoadImage fills from them. The tests follow the order of loading: signatures and section table
 * first, then the fields whose places depend on the image's layout, then the section and file
 * offset of the entry point, and last the hex dump of the bytes there. A rejected file shows as
 * notPe, so tests look at that flag before they rely on other fields. DumpEntryBytes is also
 * called directly, for offsets at and beyond the ends of a file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kestrune/pe/basPE32Subs.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::PeBuilder;
using test::Put;
using test::Put16;
using test::Put32;

// The count follows the 4-byte signature and the 2-byte Machine field, hence 4 + 2 = 6.
constexpr std::size_t kNumberOfSections = PeBuilder::kLfanew + 6;

std::string OneSectionPe() {
  return PeBuilder().Section(".text", 0x1000, 0x1000, 0x400, 0x200).Build();
}

// Each row breaks one thing in an otherwise valid file. 0x8000 is the first section count with the
// top bit set, -32768 as a signed 16-bit number. 0x7FFF is the largest count below it, and its
// 32767 records of 40 bytes need 1310680 bytes, far more than the file has.
TEST(ReadPeHeaders, HeaderChecks) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    bool notPe;
  };
  const Case cases[] = {
      {"valid", [](std::string&) {}, false},
      {"lower-case mz", [](std::string& f) { Put(f, 0, "mz"); }, true},
      {"ZM", [](std::string& f) { Put(f, 0, "ZM"); }, true},
      {"e_lfanew negative", [](std::string& f) { Put32(f, 60, 0xFFFFFFF0); }, true},
      {"e_lfanew at the end",
       [](std::string& f) { Put32(f, 60, static_cast<std::uint32_t>(f.size())); }, true},
      {"e_lfanew past the end", [](std::string& f) { Put32(f, 60, 0x100000); }, true},
      {"PE\\0\\1", [](std::string& f) { Put(f, PeBuilder::kLfanew, Bytes("50 45 00 01")); }, true},
      {"pe\\0\\0", [](std::string& f) { Put(f, PeBuilder::kLfanew, Bytes("70 65 00 00")); }, true},
      {"no sections", [](std::string& f) { Put16(f, kNumberOfSections, 0); }, true},
      {"0x8000 sections", [](std::string& f) { Put16(f, kNumberOfSections, 0x8000); }, true},
      {"table past the end", [](std::string& f) { Put16(f, kNumberOfSections, 0x7FFF); }, true},
  };
  for (const Case& c : cases) {
    // The file is rebuilt for each row because change edits it in place, and damage must not add
    // up.
    std::string file = OneSectionPe();
    c.change(file);
    ImageModel image;
    LoadImage(image, file);
    EXPECT_EQ(image.notPe, c.notPe) << c.name;
    if (c.notPe) {
      EXPECT_EQ(image.entryHex, "") << c.name;
    }
  }
}

TEST(ReadPeHeaders, EmptyFileIsNoPe) {
  ImageModel image;
  LoadImage(image, "");
  EXPECT_TRUE(image.notPe);
}

TEST(ReadPeHeaders, BlocksRunningPastTheEndReadAsZero) {
  // The NT headers start 16 bytes before the end of the file: their missing
  // bytes are zero, so NumberOfSections reads 0 once the signature is in.
  std::string file(0x40, '\0');
  Put(file, 0, "MZ");
  Put32(file, 60, 0x40);
  // These bytes are the signature, Machine 014Ch and a section count of 1. SizeOfOptionalHeader
  // lies beyond them and reads 0, so the section table would start right after the 24 bytes of
  // signature and file header, at 0x40 + 24 = 88, while the last byte written is at 0x47.
  Put(file, 0x40, Bytes("50 45 00 00 4C 01 01 00"));
  ImageModel image;
  LoadImage(image, file);
  EXPECT_EQ(image.ntHeaders.FileHeader.NumberOfSections, 1);
  EXPECT_TRUE(image.notPe);  // the one section record starts past the end

  // The file is now 64 + 248 + 10 = 322 bytes long, so a record at 88 lies inside it. The same
  // model is loaded again, which also shows that notPe is cleared on a new load.
  file.resize(0x40 + 248 + 10, '\0');  // the record starts inside the file
  LoadImage(image, file);
  EXPECT_FALSE(image.notPe);
  ASSERT_EQ(image.sections.size(), 1u);
  EXPECT_EQ(image.sections[0].VirtualSize, 0);
}

TEST(ReadPeHeaders, ReadsTheStandardPlacesWhateverTheOptionalHeaderSize) {
  // A 256-byte optional header: the fields stand where they always do, and
  // the section table follows all 256 bytes.
  std::string file = PeBuilder()
                         .ImageBase(0x10000000)
                         .EntryPoint(0x1234)
                         .SizeOfImage(0x5000)
                         .OptionalHeaderSize(0x100)
                         .Section(".text", 0x1000, 0x1000, 0x400, 0x200)
                         .Build();
  ImageModel image;
  LoadImage(image, file);
  ASSERT_FALSE(image.notPe);
  EXPECT_EQ(image.imageBase, 0x10000000);
  EXPECT_EQ(image.entryRva, 0x1234);
  EXPECT_EQ(image.ntHeaders.OptionalHeader.SizeOfImage, 0x5000);
  // The name field is a fixed array and not a terminated string, so the comparison gives its
  // length.
  EXPECT_EQ(std::string(image.sections[0].Name.data(), 5), ".text");
}

// A PE32+ image: ImageBase above 2^32, entry point inside its one section.
PeBuilder Pe32Plus() {
  // The builder is returned unbuilt so that a row can still set another optional header size. The
  // base is 2 * 2^32 + 0x85A20000, so a reader that kept only 32 bits would fail the comparison.
  return PeBuilder()
      .Pe32Plus()
      .ImageBase(0x285A20000)
      .EntryPoint(0x1010)
      .SizeOfImage(0x3000)
      .Section("UPX1", 0x1000, 0x1000, 0x400, 0x200);
}

// A built file whose SizeOfOptionalHeader is then changed; the section
// records stay where they were written.
std::string WithOptionalHeaderSize(std::string file, std::size_t size) {
  // SizeOfOptionalHeader stands 16 bytes into the file header, which itself follows the 4-byte
  // signature.
  Put16(file, PeBuilder::kLfanew + 20, static_cast<std::uint32_t>(size));
  return file;
}

TEST(ReadPeHeaders, ReadsEachImageInItsOwnLayout) {
  struct Case {
    const char* name;
    std::string file;
    bool notPe;
    ImageKind kind;
    std::int64_t imageBase;
    std::int32_t entryRva;
    std::int32_t sizeOfImage;
    std::string firstSection;  // the first section record's name as read
  };
  const std::string pe32Plus = Pe32Plus().Build();
  // The optional header size that puts the section table exactly at the end of the file: one less
  // leaves a single byte of the record inside, which is enough for the image to be accepted.
  const std::size_t toEnd = pe32Plus.size() - PeBuilder::kOptionalHeader;
  const Case cases[] = {
      {"PE32+, 240-byte optional header", Pe32Plus().Build(), false, ImageKind::Pe32Plus,
       0x285A20000, 0x1010, 0x3000, "UPX1"},
      // The table follows the 224 bytes, inside the PE32+ data directories.
      {"PE32+, 224-byte optional header", Pe32Plus().OptionalHeaderSize(224).Build(), false,
       ImageKind::Pe32Plus, 0x285A20000, 0x1010, 0x3000, "UPX1"},
      // The table starts at the optional header itself, and the two overlap:
      // the Magic is the name's first two bytes (".t", so PE32) and
      // AddressOfEntryPoint is the record's SizeOfRawData.
      {"PE32, 0-byte optional header",
       PeBuilder().OptionalHeaderSize(0).Section(".text", 0x1000, 0x1000, 0x400, 0x200).Build(),
       false, ImageKind::Pe32, 0x400000, 0x200, 0x3000, ".text"},
      {"PE32+, 512-byte optional header", Pe32Plus().OptionalHeaderSize(0x200).Build(), false,
       ImageKind::Pe32Plus, 0x285A20000, 0x1010, 0x3000, "UPX1"},
      {"PE32+, 65535-byte optional header: table past the end",
       WithOptionalHeaderSize(pe32Plus, 0xFFFF), true, ImageKind::Pe32Plus, 0, 0, 0, ""},
      // The one record starts at the last byte: the rest of it reads as zero.
      {"table starts just inside the file", WithOptionalHeaderSize(pe32Plus, toEnd - 1), false,
       ImageKind::Pe32Plus, 0x285A20000, 0x1010, 0x3000, ""},
      {"table starts at the end of the file", WithOptionalHeaderSize(pe32Plus, toEnd), true,
       ImageKind::Pe32Plus, 0, 0, 0, ""},
      // ImageBase then comes from offset 28: the high half of the 64-bit one.
      {"any other Magic reads as PE32",
       [&] {
         std::string f = pe32Plus;
         // Only the Magic changes. AddressOfEntryPoint (offset 16) and SizeOfImage (offset 56)
         // have the same place in both layouts and so keep their values, but the PE32 ImageBase is
         // 32 bits at offset 28, where 0x285A20000 has its upper half, 2.
         Put16(f, PeBuilder::kOptionalHeader, 0x107);
         return f;
       }(),
       false, ImageKind::Pe32, 2, 0x1010, 0x3000, "UPX1"},
  };
  for (const Case& c : cases) {
    ImageModel image;
    LoadImage(image, c.file);
    EXPECT_EQ(image.notPe, c.notPe) << c.name;
    // The remaining columns of a rejected row are only fillers and are not compared.
    if (c.notPe) continue;
    EXPECT_EQ(image.kind, c.kind) << c.name;
    EXPECT_EQ(image.imageBase, c.imageBase) << c.name;
    EXPECT_EQ(image.entryRva, c.entryRva) << c.name;
    EXPECT_EQ(image.sizeOfImage, c.sizeOfImage) << c.name;
    ASSERT_EQ(image.sections.size(), 1u) << c.name;
    EXPECT_EQ(FullSectionName(image, 0), c.firstSection) << c.name;
  }
}

// The file offset is the entry RVA less the section's delta, its virtual address minus its raw
// pointer: 0x2010 - 0x1A00 = 0x610 for the second section. An entry outside all sections borrows
// the delta of the section that holds BaseOfCode: 0x9000 - 0xC00 = 0x8400. That is past the
// section data, which ends at 0x800, yet the dump keeps its 200 digits.
TEST(LoadImage, PlacesTheEntryPoint) {
  struct Case {
    const char* name;
    std::uint32_t entry;
    std::uint32_t baseOfCode;
    std::optional<std::size_t> index;
    std::optional<std::int32_t> offset;
  };
  const Case cases[] = {
      {"second section", 0x2010, 0x1000, 1, 0x2010 - (0x2000 - 0x600)},
      {"via BaseOfCode", 0x9000, 0x1000, 0, 0x9000 - (0x1000 - 0x400)},
      {"nowhere", 0x9000, 0x9000, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ImageModel image;
    LoadImage(image, PeBuilder()
                         .EntryPoint(c.entry)
                         .BaseOfCode(c.baseOfCode)
                         .Section("a", 0x1000, 0x1000, 0x400, 0x200)
                         .Section("b", 0x2000, 0x1000, 0x600, 0x200)
                         .Build());
    EXPECT_FALSE(image.notPe) << c.name;
    EXPECT_EQ(image.entrySectionIndex, c.index) << c.name;
    EXPECT_EQ(image.entryOffset, c.offset) << c.name;
    EXPECT_EQ(image.entryDelta.has_value(), c.index.has_value()) << c.name;
    EXPECT_EQ(image.entryHex.size(), c.index ? 200u : 0u) << c.name;
  }
}

// The first section would end at 0x7FFFF000 + 0x2000 = 0x80001000, beyond a signed 32-bit integer.
// The lookup stops there and does not reach "a", although "a" contains 0x1000. The file still
// counts as a PE, just without an entry section or dump.
TEST(LoadImage, AStoppedLookupIsNotRetriedWithBaseOfCode) {
  ImageModel image;
  LoadImage(image, PeBuilder()
                       .EntryPoint(0x1000)
                       .BaseOfCode(0x1000)
                       .Section("huge", 0x7FFFF000, 0x2000, 0x400, 0x200)
                       .Section("a", 0x1000, 0x1000, 0x400, 0x200)
                       .Build());
  EXPECT_FALSE(image.notPe);
  EXPECT_FALSE(image.entrySectionIndex);
  EXPECT_EQ(image.entryHex, "");
}

TEST(LoadImage, DumpsTheHundredEntryBytes) {
  ImageModel image;
  LoadImage(image, PeBuilder()
                       .EntryPoint(0x1000)
                       .Section("a", 0x1000, 0x1000, 0x400, 0x200)
                       .At(0x400, Bytes("00 0A 1A FF 60 E8"))
                       .Build());
  // Six planted bytes give 12 upper-case digits, and the other 94 bytes are zero: 12 + 188 = 200.
  EXPECT_EQ(image.entryHex, "000A1AFF60E8" + std::string(188, '0'));
}

TEST(DumpEntryBytes, FillsBytesPastTheEndWithZero) {
  const std::string file(100, '\xAB');
  const ByteView bytes(file);
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "AB";
  // From offset 70 of 100 bytes, 30 are real (60 digits) and 70 are filled in (140 digits). An
  // offset at or past the end gives zeros throughout, but a negative one gives an empty string.
  EXPECT_EQ(DumpEntryBytes(bytes, 70), thirty + std::string(140, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, 100), std::string(200, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, 5000), std::string(200, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, -1), "");
}

TEST(LoadImage, NegativeEntryOffsetGivesNoDumpButKeepsTheFacts) {
  ImageModel image;
  // PointerToRawData reads -1, so the entry point's file offset is -1.
  LoadImage(image,
            PeBuilder().EntryPoint(0x1000).Section("a", 0x1000, 0x1000, 0xFFFFFFFF, 0).Build());
  EXPECT_FALSE(image.notPe);
  EXPECT_EQ(image.entrySectionIndex, 0u);
  // The delta is 0x1000 - (-1) = 0x1001, and 0x1000 - 0x1001 gives the offset -1.
  EXPECT_EQ(image.entryDelta, 0x1001);
  EXPECT_EQ(image.entryOffset, -1);
  EXPECT_EQ(image.entryHex, "");
}

TEST(LoadImage, NothingOfAnEarlierFileSurvives) {
  ImageModel image;
  const std::string pe = PeBuilder().Section("a", 0x1000, 0x1000, 0x400, 0x200).Build();
  LoadImage(image, pe);
  const std::string firstHex = image.entryHex;
  // Loading the same file twice must give the same dump, not one appended to the other; the non-PE
  // text afterwards must empty the optionals and the dump.
  LoadImage(image, pe);
  EXPECT_EQ(image.entryHex, firstHex);
  EXPECT_EQ(image.entrySectionIndex, 0u);
  LoadImage(image, "not a pe at all");
  EXPECT_TRUE(image.notPe);
  EXPECT_FALSE(image.entrySectionIndex);
  EXPECT_FALSE(image.entryOffset);
  EXPECT_EQ(image.entryHex, "");
}

}  // namespace
}  // namespace kestrune
