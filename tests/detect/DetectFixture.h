#pragma once

// Inputs of the loader identification stages, built in code: a file's bytes
// loaded the way the analysis run loads them, and small PE files with chosen
// entry-point code, section names and bytes elsewhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/base/RunState.h"
#include "kestrune/pe/basPE32Subs.h"
#include "support/PeBuilder.h"

namespace kestrune::test {

// The image model and the run's texts over one buffer, as the run holds them
// when the identification stages start. Not movable: the texts view the buffer.
class DetectionInput {
 public:
  explicit DetectionInput(std::string bytes) {
    LoadImage(image, std::move(bytes));
    run.fileText = image.fileBytes;
    run.fileSize = run.fileText.size();
    run.hasUpxText = run.fileText.find("UPX") != std::string_view::npos;
    run.headerText = run.fileText.substr(0, kHeaderTextLength);
  }
  DetectionInput(const DetectionInput&) = delete;
  DetectionInput& operator=(const DetectionInput&) = delete;

  ImageModel image;
  RunState run;
};

// Where EntryPe puts things: the entry point opens the first section, whose
// raw data starts at file offset 0x400; `elsewhere` bytes go to 0x300, inside
// the header but clear of the section table.
inline constexpr std::uint32_t kEntryRva = 0x1000;
inline constexpr std::size_t kEntryFileOffset = 0x400;
inline constexpr std::size_t kElsewhereOffset = 0x300;

// A PE whose sections carry the given names (the first one holds the entry
// point) with `entry` at the entry point and `elsewhere` further up the file.
inline std::string EntryPe(std::string_view entry, std::string_view elsewhere = {},
                           const std::vector<std::string>& sectionNames = {".text"}) {
  PeBuilder pe;
  for (std::size_t i = 0; i < sectionNames.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(i);
    pe.Section(sectionNames[i], kEntryRva + 0x1000 * at, 0x1000,
               static_cast<std::uint32_t>(kEntryFileOffset) + 0x200 * at, 0x200);
  }
  pe.EntryPoint(kEntryRva).AtRva(kEntryRva, entry);
  if (!elsewhere.empty()) pe.At(kElsewhereOffset, elsewhere);
  return pe.Build();
}

}  // namespace kestrune::test
