#include <gtest/gtest.h>

#include "kestrune/app/TextReport.h"
#include "kestrune/pe/ImageReport.h"
#include "pe/StageFixture.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::PeBuilder;
using test::StageFixture;

// One code section: virtual 0x1000.. (file 0x400..), image base 0x400000, so
// the virtual address of file offset o is 0x400C00 + o.
constexpr std::uint32_t kImageBase = 0x400000;
constexpr std::uint32_t kDelta = 0x1000 - 0x400;

std::uint32_t AddressOf(std::size_t offset) {
  return kImageBase + kDelta + static_cast<std::uint32_t>(offset);
}

std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  test::Put32(s, 0, v);
  return s;
}

// A near jmp whose E9 byte is at file offset `at`, landing on `target`.
struct Jump {
  enum Form { Popad, Pushad, Long } form;
  std::size_t at;
  std::uint32_t target;
};

PeBuilder Code(const std::vector<Jump>& jumps, std::string sectionName = ".text") {
  PeBuilder b;
  b.ImageBase(kImageBase).EntryPoint(0x1000).SizeOfImage(0x20000);
  b.Section(sectionName, 0x1000, 0x10000, 0x400, 0x10000);
  for (const Jump& j : jumps) {
    const std::string jmp = "\xE9" + Le32(j.target - (AddressOf(j.at) + 5));
    switch (j.form) {
      case Jump::Popad:
        b.At(j.at - 1, "\x61" + jmp);
        break;
      case Jump::Pushad:
        b.At(j.at - 1, "\x60" + jmp);
        break;
      case Jump::Long:
        b.At(j.at - 9, Bytes("6A 00 39 C4 75 FA 83 EC 80") + jmp);
        break;
    }
  }
  return b;
}

// The report as the stage writes it searching itself; the search made
// ahead (as a run's second thread makes it) must lead to the same report.
std::vector<std::string> Report(const std::string& file, ImageReportEnd expectedEnd) {
  StageFixture f(file);
  EXPECT_EQ(ImageReport(f.run, f.image, f.conversion, f.window), expectedEnd);
  ReportImage(f.run.findings, f.log);
  StageFixture ahead(file);
  const OepJumpSearch searched = SearchOepJump(ahead.run.fileText, ahead.image, ahead.window);
  EXPECT_EQ(ImageReport(ahead.run, ahead.image, ahead.conversion, ahead.window, &searched),
            expectedEnd);
  ReportImage(ahead.run.findings, ahead.log);
  EXPECT_EQ(ahead.LogLines(), f.LogLines());
  return f.LogLines();
}

std::vector<std::string> ImageLines(const char* jmp, const char* oep) {
  return {"",
          " Entrypoint section: .text",
          " Image Base: 00400000",
          " Size Of Image: 00020000",
          std::string(" Jmp to OEP: ") + jmp,
          std::string(" OEP: ") + oep};
}

TEST(ImageReport, ChoosesTheJumpAsSearched) {
  struct Case {
    const char* name;
    std::vector<Jump> jumps;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"backward popad jump",
       {{Jump::Popad, 0x8400, 0x408005}},
       ImageLines("00409000", "00408005")},
      {"pushad jump", {{Jump::Pushad, 0x800, 0x401010}}, ImageLines("00401400", "00401010")},
      {"the long form nearer the end wins, unchecked",
       {{Jump::Long, 0x800, 0x401010}, {Jump::Long, 0x900, 0x7000000}},
       ImageLines("00401500", "07000000")},
      {"the long form wins over a popad nearer the end",
       {{Jump::Long, 0x800, 0x401010}, {Jump::Popad, 0x900, 0x402000}},
       ImageLines("00401400", "00401010")},
      {"out-of-range short candidates are skipped toward the start",
       {{Jump::Popad, 0x800, 0x401010},
        {Jump::Popad, 0x900, 0x3FFFFF},    // below the image base
        {Jump::Popad, 0xA00, 0x1400000}},  // more than 16777215 above it
       ImageLines("00401400", "00401010")},
      {"three times the image base is the highest accepted",
       {{Jump::Popad, 0x800, 0xC00000}, {Jump::Popad, 0x900, 0xC00001}},
       ImageLines("00401400", "00C00000")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Report(Code(c.jumps).Build(), ImageReportEnd::Written), c.lines) << c.name;
  }
}

TEST(ImageReport, AJumpToTheOwnEntryPointIsAnUnpackedFile) {
  const auto lines =
      Report(Code({{Jump::Popad, 0x800, 0x401000}}).Build(), ImageReportEnd::Written);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], " Unpacked file");
  EXPECT_EQ(lines[5], " OEP: 00401000");
}

TEST(ImageReport, NoJumpWritesNoImageLines) {
  EXPECT_EQ(Report(Code({}).Build(), ImageReportEnd::NoJump), std::vector<std::string>{""});
  // Only out-of-range candidates: none accepted.
  EXPECT_EQ(Report(Code({{Jump::Popad, 0x800, 0x100}}).Build(), ImageReportEnd::NoJump),
            std::vector<std::string>{""});
}

TEST(ImageReport, FailuresAfterTheFirstCandidateEndTheReport) {
  // Entry point in no section: the first candidate fails.
  const std::string noEntrySection =
      Code({{Jump::Popad, 0x800, 0x401000}}).EntryPoint(0x90000).BaseOfCode(0x90000).Build();
  EXPECT_EQ(Report(noEntrySection, ImageReportEnd::Trapped), std::vector<std::string>{""});

  // An E9 among the last four bytes: its displacement runs past the end, and
  // the good jump further toward the start is never reached.
  std::string truncated = Code({{Jump::Popad, 0x800, 0x401000}}).Build();
  truncated += Bytes("61 E9 00 00");
  EXPECT_EQ(Report(truncated, ImageReportEnd::Trapped), std::vector<std::string>{""});
}

TEST(ImageReport, NamelessEntrySectionGetsNoSectionLine) {
  const auto lines = Report(Code({{Jump::Popad, 0x800, 0x402000}}, std::string(8, '\0')).Build(),
                            ImageReportEnd::Written);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"", " Image Base: 00400000", " Size Of Image: 00020000",
                                      " Jmp to OEP: 00401400", " OEP: 00402000"}));
}

TEST(ImageReport, ShowsLargeImageBasesInEightDigits) {
  PeBuilder b;
  b.ImageBase(0x10000000).EntryPoint(0x1000).SizeOfImage(0x5000);
  b.Section("UPX1", 0x1000, 0x4000, 0x400, 0x4000);
  // popad; jmp at file offset 0x800 (virtual 0x10001400) back to 0x10001000.
  b.At(0x7FF, "\x61\xE9" + Le32(0x10001000u - 0x10001405u));
  const auto lines = Report(b.Build(), ImageReportEnd::Written);
  EXPECT_EQ(lines, (std::vector<std::string>{"", " Entrypoint section: UPX1",
                                             " Image Base: 10000000", " Size Of Image: 00005000",
                                             " Unpacked file", " OEP: 10001000"}));
}

// A PE32+ image of the same layout: one code section, virtual 0x1000..
// (file 0x400..), so the virtual address of file offset o is
// imageBase + 0xC00 + o.
constexpr std::uint64_t kBase64 = 0x140000000;

// The 64-bit loader's jump, its E9 byte at file offset `at`, landing on `target`.
struct Jump64 {
  enum Form { Exe, Dll } form;
  std::size_t at;
  std::uint64_t target;
};

PeBuilder Code64(const std::vector<Jump64>& jumps, std::uint64_t imageBase = kBase64) {
  PeBuilder b;
  b.Pe32Plus().ImageBase(imageBase).EntryPoint(0x1000).SizeOfImage(0x20000);
  b.Section(".text", 0x1000, 0x10000, 0x400, 0x10000);
  for (const Jump64& j : jumps) {
    const std::uint64_t next = imageBase + kDelta + j.at + 5;
    const std::string jmp = "\xE9" + Le32(static_cast<std::uint32_t>(j.target - next));
    if (j.form == Jump64::Exe) {
      b.At(j.at - 11, Bytes("6A 00 48 39 C4 75 F9 48 83 EC 80") + jmp);
    } else {
      b.At(j.at - 5, Bytes("48 8B 4C 24 08") + jmp);
    }
  }
  return b;
}

std::vector<std::string> ImageLines64(const char* base, const char* jmp, const char* oep) {
  return {"",
          " Entrypoint section: .text",
          std::string(" Image Base: ") + base,
          " Size Of Image: 00020000",
          std::string(" Jmp to OEP: ") + jmp,
          std::string(" OEP: ") + oep};
}

TEST(ImageReport, FindsThe64BitLoadersJumpInAPe32PlusImage) {
  struct Case {
    const char* name;
    PeBuilder file;
    std::vector<std::string> lines;
  };
  const char* base = "0000000140000000";
  const Case cases[] = {
      {"executable form", Code64({{Jump64::Exe, 0x800, kBase64 + 0x1010}}),
       ImageLines64(base, "0000000140001400", "0000000140001010")},
      {"DLL form", Code64({{Jump64::Dll, 0x800, kBase64 + 0x1010}}),
       ImageLines64(base, "0000000140001400", "0000000140001010")},
      {"every executable form comes before any DLL form",
       Code64({{Jump64::Exe, 0x800, kBase64 + 0x1010}, {Jump64::Dll, 0x900, kBase64 + 0x2000}}),
       ImageLines64(base, "0000000140001400", "0000000140001010")},
      {"OEPs outside the image are skipped toward the start",
       Code64({{Jump64::Exe, 0x800, kBase64 + 0x1010},
               {Jump64::Exe, 0x900, kBase64 - 1},          // below the image base
               {Jump64::Exe, 0xA00, kBase64 + 0x20000}}),  // at ImageBase + SizeOfImage
       ImageLines64(base, "0000000140001400", "0000000140001010")},
      {"no executable form inside the image: the DLL form's last byte is",
       Code64({{Jump64::Dll, 0x800, kBase64 + 0x1FFFF}, {Jump64::Exe, 0x900, kBase64 + 0x20000}}),
       ImageLines64(base, "0000000140001400", "000000014001FFFF")},
      // Beyond the 53 bits a double holds exactly.
      {"exact above 2^53", Code64({{Jump64::Exe, 0x800, 0x0123456789AB1001}}, 0x0123456789AB0000),
       ImageLines64("0123456789AB0000", "0123456789AB1400", "0123456789AB1001")},
      // ImageBase + SizeOfImage is 2^64: a jump past the top wraps to 0x10,
      // below the image base.
      {"at the top of the address space",
       Code64({{Jump64::Exe, 0x800, 0xFFFFFFFFFFFFFFFF}, {Jump64::Exe, 0x900, 0x10}},
              0xFFFFFFFFFFFE0000),
       ImageLines64("FFFFFFFFFFFE0000", "FFFFFFFFFFFE1400", "FFFFFFFFFFFFFFFF")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Report(c.file.Build(), ImageReportEnd::Written), c.lines) << c.name;
  }

  const auto unpacked =
      Report(Code64({{Jump64::Exe, 0x800, kBase64 + 0x1000}}).Build(), ImageReportEnd::Written);
  ASSERT_EQ(unpacked.size(), 6u);
  EXPECT_EQ(unpacked[4], " Unpacked file");
  EXPECT_EQ(unpacked[5], " OEP: 0000000140001000");
}

TEST(ImageReport, NoAcceptable64BitJumpWritesNoImageLines) {
  // The 32-bit long form, which a PE32 image takes without a range check.
  const std::string longJump =
      Bytes("6A 00 39 C4 75 FA 83 EC 80 E9") + Le32(static_cast<std::uint32_t>(0x1010 - 0x1405));
  // A PE32 image holding the 64-bit executable form.
  std::string pe32WithExeForm = Code({}).Build();
  test::Put(pe32WithExeForm, 0x7F5,
            Bytes("6A 00 48 39 C4 75 F9 48 83 EC 80 E9") + Le32(0x401010 - 0x401405));
  // A good DLL-form jump, and one at the end of the file cut off in its
  // displacement.
  std::string cutDll = Code64({{Jump64::Dll, 0x800, kBase64 + 0x1010}}).Build();
  cutDll += Bytes("48 8B 4C 24 08 E9 00 00 00");
  std::string cutExe = Code64({{Jump64::Exe, 0x800, kBase64 + 0x1010}}).Build();
  cutExe += Bytes("6A 00 48 39 C4 75 F9 48 83 EC 80 E9 00");
  struct Case {
    const char* name;
    std::string file;
    ImageReportEnd end;
  };
  const Case cases[] = {
      {"no jump", Code64({}).Build(), ImageReportEnd::NoJump},
      {"only OEPs outside the image",
       Code64({{Jump64::Exe, 0x800, kBase64 - 0x10}, {Jump64::Dll, 0x900, kBase64 + 0x20000}})
           .Build(),
       ImageReportEnd::NoJump},
      {"the 32-bit forms are not searched in a PE32+", Code64({}).At(0x7F7, longJump).Build(),
       ImageReportEnd::NoJump},
      {"the 64-bit forms are not searched in a PE32", pe32WithExeForm, ImageReportEnd::NoJump},
      {"DLL form's displacement past the end", cutDll, ImageReportEnd::Trapped},
      {"executable form's displacement past the end", cutExe, ImageReportEnd::Trapped},
      {"entry point in no section",
       Code64({{Jump64::Exe, 0x800, kBase64 + 0x1010}})
           .EntryPoint(0x90000)
           .BaseOfCode(0x90000)
           .Build(),
       ImageReportEnd::Trapped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Report(c.file, c.end), std::vector<std::string>{""}) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
