/*
 * Compares unpacked output byte for byte and looks inside PE images to check single fields. A
 * PeFile parses its bytes once on construction, and its lookups then turn an RVA into a file
 * offset through Offset, so Word and Text, and Imports built on them, see data as stored on disk,
 * not as a loader would map it. An RVA that no section's raw data covers reads as zero or an empty
 * string instead of failing.
 */
#pragma once

// The packed Windows samples of tests/data, their manifests, and a small
// reader of PE files by RVA for checking what the unpacker writes.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/pe/basPE32Subs.h"
#include "support/Support.h"

namespace kestrune::test {

inline const std::filesystem::path kData = KESTRUNE_TEST_DATA;
// Must stay below kData, whose value it needs during initialization.
inline const std::filesystem::path kPeSamples = kData / "upx-pe";

inline nlohmann::json ReadJsonManifest(const std::filesystem::path& folder) {
  return nlohmann::json::parse(ReadFile(folder / "manifest.json"));
}

// Where two files first differ, in words; empty when they are equal.
inline std::string Difference(const std::string& got, const std::string& want) {
  const std::size_t common = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != want[i]) return "first difference at offset " + std::to_string(i);
  }
  // Reached when one string is a prefix of the other: "abc" against "abcd" gives sizes 3 and 4.
  if (got.size() != want.size()) {
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           " (equal up to the shorter)";
  }
  return {};
}

// A PE file read by RVA through its section table.
class PeFile {
 public:
  explicit PeFile(std::string bytes) { LoadImage(image_, std::move(bytes)); }
  const ImageModel& image() const { return image_; }
  bool valid() const { return !image_.notPe; }

  std::optional<std::size_t> Offset(std::uint32_t rva) const {
    for (const SectionRecord& s : image_.sections) {
      const auto start = static_cast<std::uint32_t>(s.VirtualAddress);
      // Testing rva >= start first keeps the unsigned subtraction from wrapping. Headers and a
      // section's zero-filled tail beyond its raw data have no offset.
      if (rva >= start && rva - start < static_cast<std::uint32_t>(s.SizeOfRawData)) {
        return static_cast<std::uint32_t>(s.PointerToRawData) + (rva - start);
      }
    }
    return std::nullopt;
  }
  std::uint64_t Word(std::uint32_t rva, int width) const {
    const auto at = Offset(rva);
    std::uint64_t value = 0;
    // Little-endian, from the last byte down: 34 12 with width 2 gives 0x12, then 0x1234.
    for (int i = width; at && i-- > 0;) {
      value = (value << 8) | static_cast<std::uint8_t>(image_.fileBytes[*at + i]);
    }
    return value;
  }
  std::string Text(std::uint32_t rva) const {
    const auto at = Offset(rva);
    if (!at) return {};
    const std::string_view bytes = image_.fileBytes;
    // Without a terminator the count is huge and substr clamps it to the end of the file.
    return std::string(bytes.substr(*at, bytes.find('\0', *at) - *at));
  }
  std::uint32_t Directory(int index) const {
    return static_cast<std::uint32_t>(
        image_.kind == ImageKind::Pe32Plus
            ? image_.optionalHeader64.DataDirectory[index].VirtualAddress
            : image_.ntHeaders.OptionalHeader.DataDirectory[index].VirtualAddress);
  }
  int ThunkSize() const { return image_.kind == ImageKind::Pe32Plus ? 8 : 4; }

  // The import descriptors: each DLL's Name RVA and its thunks.
  struct Dll {
    std::uint32_t nameRva = 0;
    std::string name;
    std::vector<std::uint64_t> thunks;
  };
  std::vector<Dll> Imports() const {
    std::vector<Dll> dlls;
    const std::uint32_t table = Directory(1);
    for (std::uint32_t at = table; table != 0; at += 20) {
      Dll dll;
      dll.nameRva = static_cast<std::uint32_t>(Word(at + 12, 4));
      const auto iat = static_cast<std::uint32_t>(Word(at + 16, 4));
      // The all-zero descriptor ends the table; an unmapped one reads as zeros and ends it too.
      if (dll.nameRva == 0 && iat == 0) break;
      dll.name = Text(dll.nameRva);
      // Walks the address table, not the lookup table, in steps of 4 or 8 bytes up to a zero
      // thunk.
      for (std::uint32_t t = iat; Word(t, ThunkSize()) != 0; t += ThunkSize()) {
        dll.thunks.push_back(Word(t, ThunkSize()));
      }
      dlls.push_back(std::move(dll));
    }
    return dlls;
  }

 private:
  ImageModel image_;
};

}  // namespace kestrune::test
