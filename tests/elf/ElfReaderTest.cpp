// The ELF reader on every packed sample and on headers built in code:
// damaged, cut and lying headers read as none or as safe partial headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "elf/ElfBuilder.h"
#include "elf/ElfSamples.h"
#include "kestrune/elf/ElfReader.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::BuiltHeader;
using test::ElfHeaderBytes;
using test::NthProgramHeader;
using test::ProgramHeaderBytes;
using test::View;

// Comparing field by field with EXPECT makes a failure name the field and still reports the
// others.
void ExpectSameProgramHeader(const ElfProgramHeader& got, const ElfProgramHeader& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.offset, want.offset);
  EXPECT_EQ(got.vaddr, want.vaddr);
  EXPECT_EQ(got.filesz, want.filesz);
  EXPECT_EQ(got.memsz, want.memsz);
}

TEST(ElfReader, EverySampleReadsAsTheManifestSays) {
  const std::vector<test::ElfSample> samples = test::ElfSamples();
  // With an empty or shortened sample list the loop below would pass while checking little or
  // nothing.
  ASSERT_GE(samples.size(), 20u);
  for (const test::ElfSample& s : samples) {
    // Adds the sample's file name to any failure inside the loop body, since the checks themselves
    // do not print it.
    SCOPED_TRACE(s.file);
    const std::string bytes = s.Bytes();
    ASSERT_FALSE(bytes.empty());
    const std::optional<ElfHeader> h = ReadElfHeader(View(bytes));
    // Has to be an ASSERT, as the lines below dereference h.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->is64, s.Is64());
    EXPECT_EQ(h->bigEndian, s.BigEndian());
    EXPECT_EQ(h->machine, s.entry["elf"]["machine"].get<std::uint16_t>());
    EXPECT_EQ(h->entry, s.entry["elf"]["entry"].get<std::uint64_t>());
    EXPECT_EQ(h->HeaderSize(), s.Is64() ? 64u : 52u);
    // The packer's program headers are all whole, and l_info follows them.
    EXPECT_EQ(h->programHeaders.size(), h->phnum);
    EXPECT_EQ(h->ProgramHeadersEnd(), s.Layout("l_info"));

    // The facts are derived from the header alone. The entry address is rendered with 16 hex
    // digits for the 64-bit class and 8 for the 32-bit one. The packed flag stays false even for
    // these packed samples, because DescribeElf does not set it.
    const ElfFacts facts = DescribeElf(*h);
    EXPECT_EQ(facts.is64, s.Is64());
    EXPECT_EQ(facts.bigEndian, s.BigEndian());
    EXPECT_EQ(facts.machine, h->machine);
    EXPECT_EQ(facts.machineName, ElfMachineName(h->machine));
    EXPECT_EQ(facts.entry.value, h->entry);
    EXPECT_EQ(facts.entry.text, HexValue::Of(h->entry, s.Is64() ? 16 : 8).text);
    EXPECT_FALSE(facts.packed);
  }
}

// A machine number without a name, 0 included, falls back to "machine" and the decimal number.
TEST(ElfReader, NamesTheMachines) {
  const struct {
    std::uint16_t machine;
    const char* name;
  } kCases[] = {
      {3, "i386"},     {62, "x86-64"},    {40, "ARM"},      {183, "AArch64"},       {8, "MIPS"},
      {20, "PowerPC"}, {21, "PowerPC64"}, {0, "machine 0"}, {9999, "machine 9999"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ElfMachineName(c.machine), c.name) << c.machine;
}

// Builds a header with four program headers in each of the four combinations of class and byte
// order and expects the same values back.
TEST(ElfReader, BuiltHeadersReadBackInEveryClassAndOrder) {
  for (const bool is64 : {false, true}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64" : "32") + (big ? " big" : " little"));
      BuiltHeader b;
      b.is64 = is64;
      b.bigEndian = big;
      b.machine = is64 ? 183 : 8;
      // The bytes of each value all differ, so a wrong byte order or a lost half shows. The 32-bit
      // value has its top bit set, which would also reveal a sign extension to 64 bits.
      b.entry = is64 ? 0x0123456789ABCDEFull : 0x89ABCDEFu;
      b.phnum = 4;
      std::string bytes = ElfHeaderBytes(b);
      for (std::uint64_t i = 0; i < b.phnum; ++i) {
        // The entries can simply be appended, because a phoff of 0 in BuiltHeader makes the header
        // point right behind itself.
        bytes += ProgramHeaderBytes(is64, big, NthProgramHeader(i), is64 ? 56 : 32);
      }
      const std::optional<ElfHeader> h = ReadElfHeader(View(bytes));
      ASSERT_TRUE(h);
      EXPECT_EQ(h->is64, is64);
      EXPECT_EQ(h->bigEndian, big);
      EXPECT_EQ(h->type, 2);
      EXPECT_EQ(h->machine, b.machine);
      EXPECT_EQ(h->entry, b.entry);
      EXPECT_EQ(h->phoff, h->HeaderSize());
      // This and the later 7 and 6 are the defaults of BuiltHeader. The builder adds no section
      // table, so the reader has to report these fields without following them.
      EXPECT_EQ(h->shoff, 0x1234u);
      EXPECT_EQ(h->ehsize, h->HeaderSize());
      EXPECT_EQ(h->shentsize, is64 ? 64 : 40);
      EXPECT_EQ(h->shnum, 7);
      EXPECT_EQ(h->shstrndx, 6);
      // The table ends the file: 64 + 4 * 56 = 288 bytes for the 64-bit class and 52 + 4 * 32 =
      // 180 for the 32-bit one.
      EXPECT_EQ(h->ProgramHeadersEnd(), bytes.size());
      ASSERT_EQ(h->programHeaders.size(), 4u);
      for (std::uint64_t i = 0; i < 4; ++i) {
        // The flags field comes second in a 64-bit entry and last in a 32-bit one. The
        // index-dependent values expose a mixed-up layout or a wrong stride.
        ExpectSameProgramHeader(h->programHeaders[i], NthProgramHeader(i));
      }
    }
  }
}

TEST(ElfReader, OtherBytesReadAsNone) {
  const std::string header32 = ElfHeaderBytes({});
  // Works on a copy of a good header with one byte replaced, so a refusal can only be due to that
  // byte. Index 4 is the class, 5 the byte order and 6 the ident version.
  const auto changed = [&](std::size_t at, char to) {
    std::string bytes = header32;
    bytes[at] = to;
    return bytes;
  };
  // The magic is split after \x7F because E is a hex digit and would be taken into the escape. The
  // PE row is 64 bytes long, enough for a 32-bit header, so its size is not the reason for the
  // refusal.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"0x7F alone", "\x7F"},
      {"the magic alone", std::string("\x7F"
                                      "ELF",
                                      4)},
      {"the magic and a class", std::string("\x7F"
                                            "ELF\x01",
                                            5)},
      {"class 3", changed(4, 3)},
      {"class 0", changed(4, 0)},
      {"byte order 0", changed(5, 0)},
      {"byte order 3", changed(5, 3)},
      {"ident version 0", changed(6, 0)},
      {"magic broken", changed(1, 'e')},
      {"a PE file", "MZ" + std::string(62, '\0')},
  };
  for (const auto& c : kCases) EXPECT_FALSE(ReadElfHeader(View(c.bytes))) << c.name;
}

TEST(ElfReader, AHeaderCutShortReadsAsNone) {
  for (const char* file : {"small-armel-upx423", "small-mips-upx423", "small-arm64-upx423"}) {
    SCOPED_TRACE(file);
    const std::string bytes = test::ElfSampleNamed(file).Bytes();
    const std::uint64_t size = ReadElfHeader(View(bytes))->HeaderSize();
    // Tries each length from 0 to one byte below the header size. The string returned by substr
    // lives until the end of the full expression, which covers the call.
    for (std::size_t cut = 0; cut < size; ++cut) {
      EXPECT_FALSE(ReadElfHeader(View(bytes.substr(0, cut)))) << cut;
    }
    // The header alone reads, with no program header.
    const std::optional<ElfHeader> alone = ReadElfHeader(View(bytes.substr(0, size)));
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->programHeaders.empty());
  }
}

TEST(ElfReader, OnlyWholeProgramHeadersAreRead) {
  // A real sample cut inside its program header table: those before the cut.
  for (const char* file : {"small-armel-upx423", "small-ppc-upx423", "small-arm64-upx423"}) {
    SCOPED_TRACE(file);
    const std::string bytes = test::ElfSampleNamed(file).Bytes();
    const ElfHeader whole = *ReadElfHeader(View(bytes));
    // With two or more entries, some cuts leave a whole entry in front of an incomplete one.
    ASSERT_GE(whole.phnum, 2);
    for (std::size_t n = 0; n <= whole.phnum; ++n) {
      for (const std::size_t extra : {std::size_t{0}, std::size_t{whole.phentsize} - 1}) {
        // For each n below phnum there are two cuts: right behind n entries and one byte short of
        // n + 1, and both must give n. With phoff 52 and entries of 32 bytes, n = 1 cuts at 84 and
        // 115, while a second entry needs 116. At n = phnum the extra is dropped, so the cut stays
        // at the end of the table.
        const std::size_t cut = whole.phoff + n * whole.phentsize + (n < whole.phnum ? extra : 0);
        // h is read after the cut string is gone, so this relies on ElfHeader holding decoded
        // values rather than views into the file.
        const std::optional<ElfHeader> h = ReadElfHeader(View(bytes.substr(0, cut)));
        ASSERT_TRUE(h) << cut;
        ASSERT_EQ(h->programHeaders.size(), n) << cut;
        for (std::size_t i = 0; i < n; ++i) {
          ExpectSameProgramHeader(h->programHeaders[i], whole.programHeaders[i]);
        }
      }
    }
  }
}

TEST(ElfReader, LyingProgramHeaderFieldsStaySafe) {
  // Appends the given number of real entries whatever phnum and phoff in the header claim, which
  // is how the two are made to disagree.
  const auto withEntries = [](BuiltHeader b, std::size_t entries, std::size_t entrySize) {
    std::string bytes = ElfHeaderBytes(b);
    for (std::size_t i = 0; i < entries; ++i) {
      bytes += ProgramHeaderBytes(b.is64, b.bigEndian, NthProgramHeader(i), entrySize);
    }
    return bytes;
  };
  // Claims the largest count the 16-bit field can hold. The reader stops at kMaxProgramHeaders or
  // at the last whole entry, whichever comes first. The first row needs that limit to be no more
  // than the 300 entries it supplies.
  BuiltHeader many;
  many.is64 = true;
  many.phnum = 0xFFFF;
  BuiltHeader many32 = many;
  many32.is64 = false;
  many32.bigEndian = true;
  BuiltHeader far = many;
  // Adding one entry size, 56, to this offset wraps around to 40, which lies inside the file. A
  // bounds check that adds before comparing would accept the table.
  far.phoff = 0xFFFFFFFFFFFFFFF0ull;
  BuiltHeader farOnePast = many32;
  // The header takes 52 bytes and the one entry 32, so the table would start at 84, exactly where
  // the file ends.
  farOnePast.phoff = 52 + 32;
  BuiltHeader small = many32;
  small.phentsize = 16;  // smaller than an entry: none read
  BuiltHeader wide = many32;
  wide.phnum = 3;
  // Each entry is padded with zeros from 32 to 48 bytes. A reader stepping by 32 would take the
  // second entry from the first one's padding.
  wide.phentsize = 48;  // larger: read at that stride

  const struct {
    const char* name;
    std::string bytes;
    std::size_t read;
  } kCases[] = {
      {"65535 claimed, 300 present", withEntries(many, 300, 56), kMaxProgramHeaders},
      {"65535 claimed, 5 present", withEntries(many, 5, 56), 5},
      {"65535 claimed, 5 and a half present", withEntries(many32, 5, 32) + std::string(16, '\x01'),
       5},
      {"table past the end of a huge offset", withEntries(far, 3, 56), 0},
      {"table at the end of the file", withEntries(farOnePast, 1, 32), 0},
      {"entries smaller than the class's", withEntries(small, 20, 16), 0},
      {"entries larger than the class's", withEntries(wide, 3, 48), 3},
  };
  // Besides the count, the entries that were read must be the leading ones in order, so a partial
  // result is still correct.
  for (const auto& c : kCases) {
    const std::optional<ElfHeader> h = ReadElfHeader(View(c.bytes));
    ASSERT_TRUE(h) << c.name;
    ASSERT_EQ(h->programHeaders.size(), c.read) << c.name;
    for (std::size_t i = 0; i < c.read; ++i) {
      ExpectSameProgramHeader(h->programHeaders[i], NthProgramHeader(i));
    }
  }
}

TEST(ElfReader, ElfBytesReadAndEncodeInBothOrders) {
  const std::string bytes = test::Bytes("01 02 03 04 05 06 07 08 09");
  // Two readers over the same nine bytes, the flag selecting big-endian order. The bytes ascend,
  // so the digits of a result show which offsets were read and in what order.
  const ElfBytes little(View(bytes), false), big(View(bytes), true);
  EXPECT_EQ(little.Read16(0), 0x0201);
  EXPECT_EQ(big.Read16(0), 0x0102);
  EXPECT_EQ(little.Read32(5), 0x09080706u);
  EXPECT_EQ(big.Read32(5), 0x06070809u);
  EXPECT_EQ(little.Read64(1), 0x0908070605040302ull);
  EXPECT_EQ(big.Read64(1), 0x0203040506070809ull);
  EXPECT_EQ(big.Read(0, 3), 0x010203u);
  // Past the end, or a width that does not fit, reads as none.
  EXPECT_FALSE(little.Read16(8));
  EXPECT_FALSE(big.Read32(6));
  EXPECT_FALSE(big.Read64(2));
  // The offset plus 4 wraps around to 2, which would look valid if the end were computed before
  // the comparison.
  EXPECT_FALSE(big.Read32(0xFFFFFFFFFFFFFFFEull));
  // Encode is the reverse of the reads: it writes the value in the reader's byte order at the
  // given width and does not depend on the bytes being viewed.
  EXPECT_EQ(little.Encode(0x11223344, 4), test::Bytes("44 33 22 11"));
  EXPECT_EQ(big.Encode(0x11223344, 4), test::Bytes("11 22 33 44"));
  EXPECT_EQ(big.Encode(0xABCD, 2), test::Bytes("AB CD"));
  EXPECT_EQ(little.Encode(0x0102030405060708ull, 8), test::Bytes("08 07 06 05 04 03 02 01"));
}

}  // namespace
}  // namespace kestrune
