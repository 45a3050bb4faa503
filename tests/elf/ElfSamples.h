#pragma once

// The packed ELF samples of tests/data/upx-elf and their manifest, shared by
// the ELF and the tamper tests; and byte helpers to build and change files.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Support.h"

namespace kestrune::test {

// One manifest entry of an ELF file (intact or tampered).
struct ElfSample {
  std::string file;  // relative to kElfData
  nlohmann::json entry;

  std::string Bytes() const { return ReadFile(kElfData / file); }
  bool Tampered() const { return !entry["tampered"].is_null(); }
  std::uint64_t Layout(const char* key) const { return entry["layout"][key].get<std::uint64_t>(); }
  bool Is64() const { return entry["elf"]["class"] == 64; }
  bool BigEndian() const { return entry["elf"]["endian"] == "big"; }
  std::uint32_t FileSize() const { return entry["p_info"]["file_size"].get<std::uint32_t>(); }
  std::uint32_t BlockSize() const { return entry["p_info"]["block_size"].get<std::uint32_t>(); }
};

inline const nlohmann::json& ElfManifest() {
  static const nlohmann::json manifest =
      nlohmann::json::parse(ReadFile(kElfData / "manifest.json"));
  return manifest;
}

// Every entry that describes an ELF file (the tampered PE copy aside).
inline std::vector<ElfSample> ElfSamples() {
  std::vector<ElfSample> out;
  for (const nlohmann::json& e : ElfManifest()) {
    if (e.contains("elf")) out.push_back({e["file"].get<std::string>(), e});
  }
  return out;
}

inline std::vector<ElfSample> IntactElfSamples() {
  std::vector<ElfSample> out;
  for (ElfSample& s : ElfSamples()) {
    if (!s.Tampered()) out.push_back(std::move(s));
  }
  return out;
}

inline ElfSample ElfSampleNamed(const std::string& file) {
  for (ElfSample& s : ElfSamples()) {
    if (s.file == file) return s;
  }
  throw std::runtime_error("no manifest entry for " + file);
}

// The PE samples of tests/data/upx.
inline std::vector<std::string> PeSampleNames() {
  std::vector<std::string> out;
  const nlohmann::json manifest = nlohmann::json::parse(ReadFile(kPeData / "manifest.json"));
  for (const nlohmann::json& e : manifest) out.push_back(e["file"].get<std::string>());
  return out;
}

// `value` as `width` bytes in the given order.
inline std::string Encoded(std::uint64_t value, unsigned width, bool bigEndian) {
  std::string out(width, '\0');
  for (unsigned i = 0; i < width; ++i) {
    out[bigEndian ? width - 1 - i : i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

inline std::uint64_t Decoded(const std::string& bytes, std::size_t at, unsigned width,
                             bool bigEndian) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value =
        (value << 8) | static_cast<std::uint8_t>(bytes.at(at + (bigEndian ? i : width - 1 - i)));
  }
  return value;
}

inline void Overwrite(std::string& bytes, std::uint64_t at, const std::string& with) {
  bytes.replace(static_cast<std::size_t>(at), with.size(), with);
}

}  // namespace kestrune::test
