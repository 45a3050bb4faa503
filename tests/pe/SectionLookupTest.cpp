/*
 * Checks how an address is matched to a section and how section names are read and compared. Each
 * test builds an image with a chosen section table, loads it through Load and queries the finished
 * model, which the queries take as const in the lookup and name tests alike. The order of the
 * Section calls matters, since results are indexes into that table.
 */
#include <gtest/gtest.h>

#include "kestrune/pe/basPE32Subs.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::PeBuilder;

ImageModel Load(const PeBuilder& builder) {
  ImageModel image;
  LoadImage(image, builder.Build());
  return image;
}

// A section covers its start up to, but not including, start + virtual size, and the first match
// in table order wins. "b" ends at 0x2FFF and "c" runs from 0x2800 to 0x37FF, so 0x2900 gives 1,
// 0x3000 gives 2 and 0x3800 nothing. A section of size 0 does not even hold its own start.
TEST(FindSectionByRva, BoundariesAndOverlaps) {
  const ImageModel image = Load(PeBuilder()
                                    .Section("a", 0x1000, 0x1000, 0x400, 0x200)
                                    .Section("b", 0x2000, 0x1000, 0x600, 0x200)
                                    .Section("c", 0x2800, 0x1000, 0x800, 0x200)  // overlaps b
                                    .Section("empty", 0x5000, 0, 0xA00, 0x200));
  struct Case {
    std::int32_t rva;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {{0x0FFF, std::nullopt},
                        {0x1000, 0},
                        {0x1FFF, 0},
                        {0x2000, 1},
                        {0x2900, 1},
                        {0x2FFF, 1},
                        {0x3000, 2},
                        {0x3800, std::nullopt},
                        {0x5000, std::nullopt}};
  for (const Case& c : cases) {
    const SectionLookup found = FindSectionByRva(image, c.rva);
    // Finding nothing is not the same as stopping: stopped stays false when the whole table was
    // searched.
    EXPECT_FALSE(found.stopped);
    EXPECT_EQ(found.index, c.index) << std::hex << c.rva;
  }
}

// 0x7FFFF000 + 0x2000 passes the signed 32-bit maximum, so the search ends at "huge" with no
// index, even though the next section holds 0x1000.
TEST(FindSectionByRva, StopsAtASectionWhoseEndOverflows) {
  const ImageModel image = Load(PeBuilder()
                                    .Section("huge", 0x7FFFF000, 0x2000, 0x400, 0x200)
                                    .Section("text", 0x1000, 0x1000, 0x600, 0x200));
  const SectionLookup found = FindSectionByRva(image, 0x1000);
  EXPECT_TRUE(found.stopped);
  EXPECT_FALSE(found.index);
}

TEST(FullSectionName, IsTheSectionsOwnNameFieldWithoutNuls) {
  const ImageModel image = Load(PeBuilder()
                                    .Section("UPX0", 0x1000, 0x1000, 0x400, 0)
                                    .Section(".UPXLock", 0x2000, 0x1000, 0x400, 0x200)
                                    .Section(std::string("ab\0cde", 6), 0x3000, 0x1000, 0x600, 0)
                                    .Section(std::string(8, '\0'), 0x4000, 0x1000, 0x600, 0));
  EXPECT_EQ(FullSectionName(image, 0), "UPX0");
  EXPECT_EQ(FullSectionName(image, 1), ".UPXLock");
  EXPECT_EQ(image.sections[1].NameTail, 0x6B63);  // "ck", little-endian
  // NULs are dropped wherever they stand and do not end the name: "ab", NUL, "cde" reads as
  // "abcde". The explicit length 6 in the builder call keeps that inner NUL.
  EXPECT_EQ(FullSectionName(image, 2), "abcde");
  EXPECT_EQ(FullSectionName(image, 3), "");
}

TEST(FullSectionName, SectionsSharingSixCharactersKeepTheirOwnNames) {
  // A stub that holds another section's name in other letter case must not
  // lend its characters to the section table.
  const ImageModel image = Load(PeBuilder()
                                    .At(0x40, "upxfix0 bY zirPO-stub")
                                    .Section("UPXFIX0", 0x1000, 0x1000, 0x400, 0x200)
                                    .Section("UPXFIX1", 0x2000, 0x1000, 0x600, 0x200)
                                    .Section("bY ZiRPO", 0x3000, 0x1000, 0x800, 0x200));
  EXPECT_EQ(FullSectionName(image, 0), "UPXFIX0");
  EXPECT_EQ(FullSectionName(image, 1), "UPXFIX1");
  EXPECT_EQ(FullSectionName(image, 2), "bY ZiRPO");
  // The two names differ only in their seventh character, so a comparison of six characters could
  // not tell them apart.
  EXPECT_TRUE(IsSection(image, "UPXFIX0"));
  EXPECT_TRUE(IsSection(image, "UPXFIX1"));
}

TEST(IsSection, MatchesTheBeginningOfANameExactly) {
  // The last section's table entry lies beyond the first 1024 bytes; its name
  // is read all the same.
  PeBuilder builder;
  for (int i = 0; i < 20; ++i) {
    builder.Section("s" + std::to_string(i), 0x1000 * (i + 1), 0x1000, 0x400, 0);
  }
  builder.Section(".UPXLock", 0x30000, 0x1000, 0x400, 0x200);
  const ImageModel image = Load(builder);
  // Guards the setup: the 21st record starts after 20 records of 40 bytes, and the test means
  // something only if that is beyond 1024.
  ASSERT_GT(test::PeBuilder::kSectionTable + 40 * 20, 1024u);
  struct Case {
    const char* nam;
    bool expected;
  };
  // The argument must be a prefix in the same letter case. "s1" fits s1 as well as s10 to s19, the
  // empty string begins any name, "s20" fails because the loop ends at s19, and ".UPXLock2" has
  // nine characters where a name field has eight.
  const Case cases[] = {{".UPXLock", true},   {".UPXLo", true}, {".upxlock", false},
                        {".UPXLock2", false}, {"s1", true},     {"s19", true},
                        {"s20", false},       {"", true}};
  for (const Case& c : cases) EXPECT_EQ(IsSection(image, c.nam), c.expected) << c.nam;
}

}  // namespace
}  // namespace kestrune
