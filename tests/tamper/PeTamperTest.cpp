// The tamper diagnosis and the repair of packed PE files: section names,
// the pack header's magic and checksum, the version text before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elf/ElfSamples.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/tamper/RepairTampering.h"
#include "tamper/TamperCase.h"

namespace kestrune {
namespace {

using test::ExpectedTampering;
using test::View;

// Where the structure places the pack header, if anywhere.
std::optional<std::uint64_t> PackHeaderOffset(const ImageModel& image) {
  // The lookup must not depend on section names, and must survive a changed magic or a changed
  // checksum alone: the first test expects the same offset after each of its changes.
  const std::optional<PackedPeStructure> pe = LocatePackedPe(image);
  if (!pe) return std::nullopt;
  return pe->packHeader.offset;
}

// The packed sample and the name its third section has.
const struct {
  const char* file;
  // Checked against the name the loader reads for section 2 before a case runs, so a wrong entry
  // here stops the test instead of skewing the expected bytes.
  const char* third;
} kSamples[] = {
    {"upx423-lzma-gui-x86.exe", ".rsrc"},
    {"upx423-gui-x64.exe", ".rsrc"},
    {"upx396-lzma-gui-x64.exe", ".rsrc"},
    {"upx423-mylib-x64.dll", "UPX2"},  // no resources: the packer names it UPX2
};

// Pads a name with NULs to the 8 bytes a section record holds: ".text" gives five characters and
// three NULs. The padding also wipes the old name's tail, and a name longer than 8 would be cut.
std::string NameField(const std::string& name) {
  std::string field = name;
  field.resize(8, '\0');
  return field;
}

struct PeTarget {
  // A reference, so the intact string must outlive the target; in the test both live for one pass
  // of the sample loop.
  const std::string& intact;
  std::uint64_t table;   // the section table
  std::uint64_t header;  // the pack header
  std::string third;

  std::uint64_t Name(std::size_t i) const { return table + i * kSectionRecordSize; }
  std::uint64_t Checksum() const { return header + 31; }
  // Five bytes that end right before the magic. A case must write exactly five here, since a sixth
  // would hit the header.
  std::uint64_t VersionText() const { return header - 5; }
};

// Changes the bytes; gives the diagnosis expected of them and the bytes the
// repair gives back (the intact file, unless something is not repaired).
struct Outcome {
  // In the order the diagnosis reports them: ExpectDiagnosis compares entry by entry, so the same
  // findings in another order fail.
  std::vector<ExpectedTampering> diagnosis;
  std::string repaired;
};
using PeChange = std::function<Outcome(std::string&, const PeTarget&)>;

// Builds the one finding that covers the first `names` section names together. It reads the found
// bytes from `bytes`, so a case must call it after its overwrites, and `expected` needs at least
// `names` entries.
ExpectedTampering Renamed(const std::string& bytes, const PeTarget& t, std::size_t names,
                          const std::vector<std::string>& expected) {
  // The offset is the start of the section table, even when the first name is the unchanged one.
  ExpectedTampering e{tamper::kSectionNames, t.table, "", ""};
  for (std::size_t i = 0; i < names; ++i) {
    e.found += bytes.substr(t.Name(i), 8);
    e.expected += NameField(expected[i]);
  }
  return e;
}

const struct {
  const char* name;
  PeChange change;
} kCases[] = {
    {"first two sections renamed",
     [](std::string& b, const PeTarget& t) {
       test::Overwrite(b, t.Name(0), NameField(".text"));
       // Fills all 8 bytes, so this name has no terminating NUL and needs no padding.
       test::Overwrite(b, t.Name(1), "datadata");
       return Outcome{{Renamed(b, t, 2, {"UPX0", "UPX1"})}, t.intact};
     }},
    {"second section renamed",
     [](std::string& b, const PeTarget& t) {
       // One name changes, yet the finding spans two: 16 bytes found, "UPX0" and "UPX9" padded,
       // against "UPX0" and "UPX1".
       test::Overwrite(b, t.Name(1), NameField("UPX9"));
       return Outcome{{Renamed(b, t, 2, {"UPX0", "UPX1"})}, t.intact};
     }},
    {"all three sections renamed",
     [](std::string& b, const PeTarget& t) {
       // With the third name changed too, the finding grows from 16 to 24 bytes and its last
       // expected name depends on the sample.
       for (std::size_t i = 0; i < 3; ++i) test::Overwrite(b, t.Name(i), NameField("x"));
       return Outcome{{Renamed(b, t, 3, {"UPX0", "UPX1", t.third})}, t.intact};
     }},
    {"pack header magic zeroed",
     [](std::string& b, const PeTarget& t) {
       // Built with a count because a literal of NULs would convert to an empty string.
       test::Overwrite(b, t.header, std::string(4, '\0'));
       return Outcome{{{tamper::kPackHeaderMagic, t.header, std::string(4, '\0'), "UPX!"}},
                      t.intact};
     }},
    {"header checksum changed",
     [](std::string& b, const PeTarget& t) {
       // The cast keeps the low byte, so the value changes whatever it was: 0xFE becomes 0x05.
       b[t.Checksum()] = static_cast<char>(b[t.Checksum()] + 7);
       return Outcome{{{tamper::kHeaderChecksum, t.Checksum(), b.substr(t.Checksum(), 1),
                        t.intact.substr(t.Checksum(), 1)}},
                      t.intact};
     }},
    {"sections renamed and magic zeroed",
     [](std::string& b, const PeTarget& t) {
       test::Overwrite(b, t.Name(0), NameField("CODE"));
       test::Overwrite(b, t.Name(1), NameField("DATA"));
       test::Overwrite(b, t.header, std::string(4, '\0'));
       return Outcome{{Renamed(b, t, 2, {"UPX0", "UPX1"}),
                       {tamper::kPackHeaderMagic, t.header, std::string(4, '\0'), "UPX!"}},
                      t.intact};
     }},
    {"version text wiped",
     [](std::string& b, const PeTarget& t) {
       test::Overwrite(b, t.VersionText(), std::string(5, '\0'));
       // A trace only: nothing to repair.
       return Outcome{{{tamper::kVersionText, t.VersionText(), std::string(5, '\0'), ""}}, ""};
     }},
    {"version text wiped and magic zeroed",
     [](std::string& b, const PeTarget& t) {
       test::Overwrite(b, t.VersionText(), "ab.cd");
       test::Overwrite(b, t.header, "OPS!");
       // The magic comes back; the version text stays as it is.
       std::string repaired = t.intact;
       // The expected repair is the intact file with the same five bytes replaced, so a repair
       // that touched the version text would show as a difference.
       test::Overwrite(repaired, t.VersionText(), "ab.cd");
       // The magic is expected first although the version text lies five bytes before it in the
       // file.
       return Outcome{{{tamper::kPackHeaderMagic, t.header, "OPS!", "UPX!"},
                       {tamper::kVersionText, t.VersionText(), "ab.cd", ""}},
                      repaired};
     }},
};

TEST(PeTampering, EachChangeDiagnosedAndUndone) {
  for (const auto& sample : kSamples) {
    const std::string intact = test::ReadFile(test::kPeData / sample.file);
    ImageModel image;
    LoadImage(image, View(intact));
    const std::optional<std::uint64_t> header = PackHeaderOffset(image);
    ASSERT_TRUE(header) << sample.file;
    ASSERT_EQ(intact.substr(*header, 4), "UPX!");
    ASSERT_EQ(FullSectionName(image, 2), sample.third);
    // The baseline: an untouched sample has no finding, so whatever a case finds comes from its
    // own change.
    EXPECT_TRUE(DiagnosePeTampering(image, *LocatePackedPe(image)).empty()) << sample.file;
    const PeTarget target{intact, SectionTableOffset(image), *header, sample.third};

    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(sample.file) + ": " + c.name);
      // A fresh copy per case, so changes do not add up.
      std::string bytes = intact;
      const Outcome want = c.change(bytes, target);
      ImageModel tampered;
      LoadImage(tampered, View(bytes));
      // Must stop the case on failure, because the next line dereferences the located structure
      // unchecked.
      ASSERT_EQ(PackHeaderOffset(tampered), header);
      const std::vector<Tampering> found = DiagnosePeTampering(tampered, *LocatePackedPe(tampered));
      test::ExpectDiagnosis(found, want.diagnosis);
      for (const Tampering& t : found) {
        // A finding has no patches exactly when it is the version text, for which no original
        // value is known.
        EXPECT_EQ(t.patches.empty(), t.kind == tamper::kVersionText) << t.kind;
        // The checksum is a number, the other kinds are text.
        EXPECT_EQ(t.textual, t.kind != tamper::kHeaderChecksum) << t.kind;
      }
      EXPECT_EQ(Repairable(found), !want.repaired.empty());

      // The run's own diagnosis finds the same.
      const std::vector<Tampering> alone = DiagnoseFile(View(bytes));
      // Equal sizes must hold before the loop indexes both lists.
      ASSERT_EQ(alone.size(), found.size());
      for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(alone[i].kind, found[i].kind);

      const std::optional<std::string> repaired = RepairFile(View(bytes), alone);
      if (want.repaired.empty()) {
        EXPECT_FALSE(repaired);
      } else {
        ASSERT_TRUE(repaired);
        EXPECT_EQ(test::FirstDifference(*repaired, want.repaired), -1);
      }
    }
  }
}

TEST(PeTampering, NoHeaderWhereTheLayoutIsNotThePackers) {
  const std::string intact = test::ReadFile(test::kPeData / "upx423-gui-x64.exe");
  ImageModel image;
  LoadImage(image, View(intact));
  const std::uint64_t header = *PackHeaderOffset(image);

  // Magic and checksum both changed: nothing left to know the header by.
  std::string both = intact;
  test::Overwrite(both, header, "OPS!");
  // Flipping one bit changes the byte whatever its value.
  both[header + 31] = static_cast<char>(both[header + 31] ^ 0x40);
  ImageModel bothImage;
  LoadImage(bothImage, View(both));
  EXPECT_FALSE(PackHeaderOffset(bothImage));
  EXPECT_TRUE(DiagnoseFile(View(both)).empty());

  // The first section holding raw data: not the packer's layout.
  std::string firstWithData = intact;
  // In a 40-byte PE section record the raw data size is at offset 16, so this is the first
  // section's.
  const std::uint64_t rawSize = SectionTableOffset(image) + 16;
  // Names, magic and checksum stay intact here; the nonzero size alone must be enough to reject
  // the layout.
  test::Overwrite(firstWithData, rawSize, test::Encoded(0x200, 4, false));
  ImageModel firstImage;
  LoadImage(firstImage, View(firstWithData));
  EXPECT_FALSE(PackHeaderOffset(firstImage));
}

}  // namespace
}  // namespace kestrune
