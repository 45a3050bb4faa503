// Hostile streams and tables: a real sample's decoded stream or packed file
// changed in one place gives an error with its reason, never a crash, never
// more memory than the limit; and the import names laid out in one block, a
// layout no sample has, follow the packer's unpacker's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/DescribePe.h"
#include "kestrune/unpack/PeStream.h"
#include "kestrune/unpack/UnpackPe.h"
#include "support/PeBuilder.h"
#include "unpack/PeSamples.h"

namespace kestrune {
namespace {

using test::kPeSamples;
using test::ReadFile;

void Set32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A sample with its decoded, checked stream and the stream's layout.
struct Decoded {
  explicit Decoded(const std::string& name) : file(ReadFile(kPeSamples / name)) {
    LoadImage(image, ByteView(std::string_view(file)));
    structure = ReadPackedStructure(ByteView(std::string_view(file)), image);
    Findings findings;
    stream = ReadPackedData(findings, ByteView(std::string_view(file)), structure,
                            kDefaultMaxUnpacked, true)
                 .bytes;
    std::string error;
    const auto read = ReadPeStream(ByteView(stream.data(), stream.size()),
                                   image.kind == ImageKind::Pe32Plus, error);
    EXPECT_TRUE(read) << error;
    if (read) layout = *read;
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  // The packed file's bytes at an RVA of its own.
  std::size_t FileOffset(std::uint32_t rva) const { return *test::PeFile(file).Offset(rva); }
  void Refresh() { LoadImage(image, ByteView(std::string_view(file))); }

  std::string file;
  ImageModel image;
  PackedStructure structure;
  std::vector<std::uint8_t> stream;
  PeStreamLayout layout;
};

struct HostileCase {
  const char* what;
  const char* sample;
  std::function<void(Decoded&)> change;
  std::string error;
  bool describes;  // whether the description still holds: the fault is in the rebuild only
  std::uint64_t maxUnpacked = kDefaultMaxUnpacked;
};

// A resource directory of three tables, each entry of one pointing to the
// next: `k` entries per table make k^3 leaves out of a few hundred bytes.
void ShareSubtrees(Decoded& d, std::uint32_t k) {
  const std::uint32_t root = static_cast<std::uint32_t>(
      d.image.ntHeaders.OptionalHeader.DataDirectory[kResourceDirectory].VirtualAddress);
  const std::size_t at = d.FileOffset(root);
  const std::uint32_t table = 16 + 8 * k;
  ASSERT_LE(at + 3 * table + 16, d.file.size());
  for (std::uint32_t level = 0; level < 3; ++level) {
    const std::size_t t = at + level * table;
    std::fill_n(d.file.begin() + static_cast<std::ptrdiff_t>(t), 16, '\0');
    test::Put16(d.file, t + 14, k);
    for (std::uint32_t i = 0; i < k; ++i) {
      test::Put32(d.file, t + 16 + 8 * i, i + 1);
      test::Put32(d.file, t + 20 + 8 * i,
                  level < 2 ? 0x80000000u | ((level + 1) * table) : 3 * table);
    }
  }
  test::Put32(d.file, at + 3 * table, root - 0x100);  // a leaf with compressed data
  test::Put32(d.file, at + 3 * table + 4, 4);
  d.Refresh();
}

TEST(HostileStream, EveryBadOffsetCountOrSizeIsAnError) {
  const std::vector<HostileCase> cases = {
      {"the stored header past the stream", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) {
         Set32(d.stream, d.stream.size() - 4, static_cast<std::uint32_t>(d.stream.size()));
       },
       "the original's header lies outside the stream", false},
      {"a stored header of the other kind", "upx423-tally-x64.exe",
       [](Decoded& d) {
         d.stream[d.layout.headerAt + 24] = 0x0B, d.stream[d.layout.headerAt + 25] = 1;
       },
       "the stream holds no PE header of the packed file's kind", false},
      {"a section count past the stream", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) {
         d.stream[d.layout.headerAt + 6] = 0xFF, d.stream[d.layout.headerAt + 7] = 0x7F;
       },
       "the original's section table runs past the stream", false},
      {"a section count no image reader takes", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) { d.stream[d.layout.headerAt + 6] = d.stream[d.layout.headerAt + 7] = 0xFF; },
       "the original has more sections than an image can", false},
      {"an imported name running off the import list", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) {
         const std::size_t from = *d.layout.imports + 8;
         d.stream[from] = 1;
         std::fill(d.stream.begin() + static_cast<std::ptrdiff_t>(from + 1),
                   d.stream.begin() + *d.layout.relocations, 'A');
       },
       "an imported name runs past the compact import list", false},
      {"a DLL name outside the packer's import table", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) { Set32(d.stream, *d.layout.imports, 0x7FFFFFF0); },
       "a DLL name lies outside the packer's import table", false},
      {"an import address table outside the image", "upx423-tally-x64.exe",
       [](Decoded& d) { Set32(d.stream, *d.layout.imports + 4, 0xFFFFFFF0); },
       "an import address table runs past the image", true},
      {"a relocation step below 4", "upx423-tiny-x86-ovl.exe",
       [](Decoded& d) { d.stream[*d.layout.relocations] = 3; },
       "a relocation step is smaller than 4", false},
      {"a relocation past the image", "upx423-tally-x64.exe",
       [](Decoded& d) {
         const std::size_t at = *d.layout.relocations;
         d.stream[at] = 0xF0, d.stream[at + 1] = d.stream[at + 2] = 0;
         Set32(d.stream, at + 3, 0x7FFFFFF0);
       },
       "a relocation lies past the image", false},
      {"a filtered code range past the image", "upx423-tally-x86.exe",
       [](Decoded& d) { Set32(d.stream, d.layout.headerAt + kStoredSizeOfCode, 0x7FFFFFF0); },
       "the filtered code range lies outside the image", false},
      {"a section far larger than the stream", "upx423-tally-x86.exe",
       [](Decoded& d) { Set32(d.stream, d.layout.SectionTableAt() + 16, 0xFFFFFE00); },
       "the original would be larger than the unpacking limit", true},
      {"an output one byte over the limit", "upx423-tally-x64.exe", [](Decoded&) {},
       "the original would be larger than the unpacking limit", true, 16384 - 1},
      {"an export count past the export table", "upx423-kmath-x86.dll",
       [](Decoded& d) {
         const auto rva = static_cast<std::uint32_t>(
             d.image.ntHeaders.OptionalHeader.DataDirectory[kExportDirectory].VirtualAddress);
         test::Put32(d.file, d.FileOffset(rva) + 20, 0x3FFFFFFF);
         d.Refresh();
       },
       "the export table runs outside its section", false},
      {"a resource directory that leads back to its root", "upx423-resdemo-x86.exe",
       [](Decoded& d) {
         const auto root = static_cast<std::uint32_t>(
             d.image.ntHeaders.OptionalHeader.DataDirectory[kResourceDirectory].VirtualAddress);
         test::Put32(d.file, d.FileOffset(root) + 20, 0x80000000u);
         d.Refresh();
       },
       "the resource directory is not three levels deep", false},
      {"resource subtrees shared k^3 times", "upx423-resdemo-x86.exe",
       [](Decoded& d) { ShareSubtrees(d, 32); },
       "the resource directory has more entries than it can hold", false},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d(c.sample);
    ASSERT_TRUE(d.structure.pe);
    c.change(d);
    std::string error;
    const auto described =
        DescribeOriginalPe(ByteView(std::string_view(d.file)), d.image, *d.structure.pe,
                           ByteView(d.stream.data(), d.stream.size()), c.maxUnpacked, error);
    EXPECT_EQ(described.has_value(), c.describes) << error;
    const UnpackResult result = UnpackPe(ByteView(std::string_view(d.file)), d.image,
                                         *d.structure.pe, std::move(d.stream), c.maxUnpacked);
    EXPECT_FALSE(result.bytes);
    EXPECT_EQ(result.error, c.error);
  }
}

// With the names in one block (inamespos set), the DLL names go one after
// the other from inamespos; the hint/name entries follow at an even size,
// each at an even distance from the first (stepping back onto the previous
// NUL where needed), hint 0; the IAT holds their RVAs. Everything else is as
// the sample's own output has it.
TEST(HostileStream, ImportNamesInOneBlockFollowTheRule) {
  Decoded d("upx423-tiny-x86-ovl.exe");
  const test::PeFile want(ReadFile(kPeSamples / "unpacked" / "upx423-tiny-x86-ovl.exe"));
  // The names go past the data of the section with the most room left in its
  // file alignment, where the file keeps them.
  const auto& sections = d.layout.sections;
  const auto room = [](const StoredSection& s) {
    return s.sizeOfRawData > s.virtualSize ? s.sizeOfRawData - s.virtualSize : 0;
  };
  const auto section = std::max_element(
      sections.begin(), sections.end(),
      [&](const StoredSection& a, const StoredSection& b) { return room(a) < room(b); });
  ASSERT_GE(room(*section), 0x100u);
  const std::uint32_t namesAt = section->virtualAddress + section->virtualSize + 1;
  const std::size_t field = d.layout.SectionTableAt() + 40 * sections.size() + 4;
  Set32(d.stream, field, namesAt);

  const UnpackResult result = UnpackPe(ByteView(std::string_view(d.file)), d.image, *d.structure.pe,
                                       std::move(d.stream), kDefaultMaxUnpacked);
  ASSERT_TRUE(result.bytes) << result.error;
  const test::PeFile got(std::string(result.bytes->begin(), result.bytes->end()));
  const auto gotDlls = got.Imports();
  const auto wantDlls = want.Imports();
  ASSERT_EQ(gotDlls.size(), wantDlls.size());
  std::uint32_t nameAt = namesAt;
  for (std::size_t k = 0; k < gotDlls.size(); ++k) {
    EXPECT_EQ(gotDlls[k].nameRva, nameAt);
    EXPECT_EQ(gotDlls[k].name, wantDlls[k].name);
    nameAt += static_cast<std::uint32_t>(wantDlls[k].name.size()) + 1;
  }
  const std::uint32_t hintArea = (nameAt + 1) / 2 * 2;
  std::uint32_t hintAt = hintArea;
  const std::uint64_t flag = std::uint64_t{1} << 31;
  for (std::size_t k = 0; k < gotDlls.size(); ++k) {
    ASSERT_EQ(gotDlls[k].thunks.size(), wantDlls[k].thunks.size());
    for (std::size_t i = 0; i < gotDlls[k].thunks.size(); ++i) {
      const std::uint64_t thunk = wantDlls[k].thunks[i];
      if (thunk & flag) {
        EXPECT_EQ(gotDlls[k].thunks[i], thunk);
        continue;
      }
      const std::string name = want.Text(static_cast<std::uint32_t>(thunk) + 2);
      if ((hintAt - hintArea) % 2 != 0) --hintAt;
      EXPECT_EQ(gotDlls[k].thunks[i], hintAt);
      EXPECT_EQ(got.Word(hintAt, 2), 0u);
      EXPECT_EQ(got.Text(hintAt + 2), name);
      hintAt += static_cast<std::uint32_t>(name.size()) + 3;
    }
  }
}

}  // namespace
}  // namespace kestrune
