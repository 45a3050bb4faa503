#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/base/Findings.h"

namespace kestrune {

// The state of one analysis run, created empty for every run: what the stages
// read, and the findings record they fill.
struct RunState {
  std::filesystem::path filePath;
  std::uint64_t fileSize = 0;
  // The whole file, one character per byte, zero bytes included. A view of the
  // image model's single file buffer: the file is held in memory once.
  std::string_view fileText;
  std::string_view headerText;  // the first 1024 characters of fileText
  bool hasUpxText = false;      // fileText contains "UPX" (exact case)
  std::string pendingOverlayLine;
  // Where the file's own structure places the pack header (a packed ELF
  // file's trailer): read there, whatever its magic holds.
  std::optional<std::uint64_t> structuralPackHeader;
  // A packed ELF file whose structure shows the packer's layout has one of
  // the magics the packer wrote replaced.
  bool elfMagicReplaced = false;
  Findings findings;
};

inline constexpr std::size_t kHeaderTextLength = 1024;

}  // namespace kestrune
