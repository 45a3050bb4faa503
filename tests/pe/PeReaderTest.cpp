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

constexpr std::size_t kNumberOfSections = PeBuilder::kLfanew + 6;

std::string OneSectionPe() {
  return PeBuilder().Section(".text", 0x1000, 0x1000, 0x400, 0x200).Build();
}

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
      {"e_lfanew at the end", [](std::string& f) { Put32(f, 60, static_cast<std::uint32_t>(f.size())); }, true},
      {"e_lfanew past the end", [](std::string& f) { Put32(f, 60, 0x100000); }, true},
      {"PE\\0\\1", [](std::string& f) { Put(f, PeBuilder::kLfanew, Bytes("50 45 00 01")); }, true},
      {"pe\\0\\0", [](std::string& f) { Put(f, PeBuilder::kLfanew, Bytes("70 65 00 00")); }, true},
      {"no sections", [](std::string& f) { Put16(f, kNumberOfSections, 0); }, true},
      {"0x8000 sections", [](std::string& f) { Put16(f, kNumberOfSections, 0x8000); }, true},
      {"table past the end", [](std::string& f) { Put16(f, kNumberOfSections, 0x7FFF); }, true},
  };
  for (const Case& c : cases) {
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
  Put(file, 0x40, Bytes("50 45 00 00 4C 01 01 00"));
  ImageModel image;
  LoadImage(image, file);
  EXPECT_EQ(image.ntHeaders.FileHeader.NumberOfSections, 1);
  EXPECT_TRUE(image.notPe);  // the one section record starts past the end

  file.resize(0x40 + 248 + 10, '\0');  // the record starts inside the file
  LoadImage(image, file);
  EXPECT_FALSE(image.notPe);
  ASSERT_EQ(image.sections.size(), 1u);
  EXPECT_EQ(image.sections[0].VirtualSize, 0);
}

TEST(ReadPeHeaders, ReadsTheStandardPlacesWhateverTheOptionalHeaderSize) {
  std::string file = PeBuilder()
                         .ImageBase(0x10000000)
                         .EntryPoint(0x1234)
                         .SizeOfImage(0x5000)
                         .Section(".text", 0x1000, 0x1000, 0x400, 0x200)
                         .Build();
  Put16(file, PeBuilder::kLfanew + 20, 0x100);  // SizeOfOptionalHeader is not consulted
  ImageModel image;
  LoadImage(image, file);
  ASSERT_FALSE(image.notPe);
  EXPECT_EQ(image.imageBase, 0x10000000);
  EXPECT_EQ(image.entryRva, 0x1234);
  EXPECT_EQ(image.ntHeaders.OptionalHeader.SizeOfImage, 0x5000);
  EXPECT_EQ(std::string(image.sections[0].Name.data(), 5), ".text");
}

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
  EXPECT_EQ(image.entryHex, "000A1AFF60E8" + std::string(188, '0'));
}

TEST(DumpEntryBytes, FillsBytesPastTheEndWithZero) {
  const std::string file(100, '\xAB');
  const ByteView bytes(file);
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "AB";
  EXPECT_EQ(DumpEntryBytes(bytes, 70), thirty + std::string(140, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, 100), std::string(200, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, 5000), std::string(200, '0'));
  EXPECT_EQ(DumpEntryBytes(bytes, -1), "");
}

TEST(LoadImage, NegativeEntryOffsetGivesNoDumpButKeepsTheFacts) {
  ImageModel image;
  // PointerToRawData reads -1, so the entry point's file offset is -1.
  LoadImage(image, PeBuilder()
                       .EntryPoint(0x1000)
                       .Section("a", 0x1000, 0x1000, 0xFFFFFFFF, 0)
                       .Build());
  EXPECT_FALSE(image.notPe);
  EXPECT_EQ(image.entrySectionIndex, 0u);
  EXPECT_EQ(image.entryDelta, 0x1001);
  EXPECT_EQ(image.entryOffset, -1);
  EXPECT_EQ(image.entryHex, "");
}

TEST(LoadImage, NothingOfAnEarlierFileSurvives) {
  ImageModel image;
  const std::string pe = PeBuilder().Section("a", 0x1000, 0x1000, 0x400, 0x200).Build();
  LoadImage(image, pe);
  const std::string firstHex = image.entryHex;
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
