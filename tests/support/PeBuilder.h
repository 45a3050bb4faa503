#pragma once

// Tiny PE32 and PE32+ files built in code for the tests: a DOS header, NT
// headers at e_lfanew, the section table right after the optional header, and
// bytes placed anywhere.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::test {

// "60 E8 00" -> the three bytes; blanks are optional.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline void Put(std::string& file, std::size_t offset, std::string_view bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}
inline void Put16(std::string& file, std::size_t offset, std::uint32_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  Put(file, offset, std::string_view(b, 2));
}
inline void Put32(std::string& file, std::size_t offset, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  Put(file, offset, std::string_view(b, 4));
}

struct TestSection {
  std::string name;  // up to 8 bytes
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t rawSize = 0;
};

class PeBuilder {
 public:
  static constexpr std::uint32_t kLfanew = 0x80;
  static constexpr std::uint32_t kOptionalHeader = kLfanew + 24;
  // Where the section table of a PE32 image with the standard 224-byte
  // optional header starts.
  static constexpr std::uint32_t kSectionTable = kOptionalHeader + 224;

  // A 64-bit image (PE32+): Magic 0x20B, a 64-bit ImageBase and the
  // standard 240-byte optional header.
  PeBuilder& Pe32Plus() {
    pe32Plus_ = true;
    return *this;
  }
  // A PE32 image keeps the low 32 bits.
  PeBuilder& ImageBase(std::uint64_t v) {
    imageBase_ = v;
    return *this;
  }
  // Overrides SizeOfOptionalHeader; the section table follows that many bytes.
  PeBuilder& OptionalHeaderSize(std::uint16_t n) {
    optionalHeaderSize_ = n;
    return *this;
  }
  PeBuilder& EntryPoint(std::uint32_t rva) {
    entry_ = rva;
    return *this;
  }
  PeBuilder& BaseOfCode(std::uint32_t rva) {
    baseOfCode_ = rva;
    return *this;
  }
  PeBuilder& SizeOfImage(std::uint32_t v) {
    sizeOfImage_ = v;
    return *this;
  }
  // Overrides NumberOfSections (default: the number of sections added).
  PeBuilder& NumberOfSections(std::uint16_t n) {
    sectionCount_ = n;
    return *this;
  }
  PeBuilder& Section(std::string name, std::uint32_t va, std::uint32_t vsize,
                     std::uint32_t rawPointer, std::uint32_t rawSize) {
    sections_.push_back({std::move(name), va, vsize, rawPointer, rawSize});
    return *this;
  }
  // Bytes at a file offset (the file grows to hold them).
  PeBuilder& At(std::size_t offset, std::string_view bytes) {
    patches_.push_back({offset, std::string(bytes)});
    return *this;
  }
  // Bytes at a virtual address: placed at the file offset of the section
  // that holds the address.
  PeBuilder& AtRva(std::uint32_t rva, std::string_view bytes) {
    for (const auto& s : sections_) {
      if (rva >= s.virtualAddress && rva < s.virtualAddress + s.virtualSize) {
        return At(s.rawPointer + (rva - s.virtualAddress), bytes);
      }
    }
    return *this;
  }
  // Total file size at least this (zero filled).
  PeBuilder& MinSize(std::size_t size) {
    minSize_ = size;
    return *this;
  }

  std::string Build() const {
    std::string f(0x400, '\0');
    Put(f, 0, "MZ");
    Put32(f, 60, kLfanew);
    Put(f, kLfanew, std::string_view("PE\0\0", 4));
    const std::uint32_t fh = kLfanew + 4;
    Put16(f, fh + 0, pe32Plus_ ? 0x8664 : 0x14C);
    Put16(f, fh + 2, sectionCount_ ? sectionCount_ : static_cast<std::uint16_t>(sections_.size()));
    Put16(f, fh + 16, SizeOfOptionalHeader());
    Put16(f, fh + 18, pe32Plus_ ? 0x0022 : 0x010F);
    const std::uint32_t oh = kOptionalHeader;
    Put16(f, oh + 0, pe32Plus_ ? 0x20B : 0x10B);
    Put32(f, oh + 16, entry_);
    Put32(f, oh + 20, baseOfCode_);
    if (pe32Plus_) {
      Put32(f, oh + 24, static_cast<std::uint32_t>(imageBase_));
      Put32(f, oh + 28, static_cast<std::uint32_t>(imageBase_ >> 32));
    } else {
      Put32(f, oh + 28, static_cast<std::uint32_t>(imageBase_));
    }
    Put32(f, oh + 32, 0x1000);
    Put32(f, oh + 36, 0x200);
    Put32(f, oh + 56, sizeOfImage_);
    Put32(f, oh + 60, 0x400);
    Put16(f, oh + 68, 2);
    Put32(f, oh + (pe32Plus_ ? 108 : 92), 16);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      const auto& s = sections_[i];
      const std::size_t at = kOptionalHeader + SizeOfOptionalHeader() + 40 * i;
      std::string name = s.name.substr(0, 8);
      name.resize(8, '\0');
      Put(f, at, name);
      Put32(f, at + 8, s.virtualSize);
      Put32(f, at + 12, s.virtualAddress);
      Put32(f, at + 16, s.rawSize);
      Put32(f, at + 20, s.rawPointer);
      Put32(f, at + 36, 0xE0000060);
      if (s.rawSize < 0x80000000u &&
          s.rawPointer + static_cast<std::size_t>(s.rawSize) > f.size() &&
          s.rawPointer + static_cast<std::size_t>(s.rawSize) < (64u << 20)) {
        f.resize(s.rawPointer + s.rawSize, '\0');
      }
    }
    for (const auto& p : patches_) Put(f, p.offset, p.bytes);
    if (f.size() < minSize_) f.resize(minSize_, '\0');
    return f;
  }

 private:
  std::uint16_t SizeOfOptionalHeader() const {
    return optionalHeaderSize_ ? *optionalHeaderSize_ : pe32Plus_ ? 240 : 224;
  }

  struct Patch {
    std::size_t offset;
    std::string bytes;
  };
  bool pe32Plus_ = false;
  std::optional<std::uint16_t> optionalHeaderSize_;
  std::uint64_t imageBase_ = 0x400000;
  std::uint32_t entry_ = 0x1000;
  std::uint32_t baseOfCode_ = 0x1000;
  std::uint32_t sizeOfImage_ = 0x3000;
  std::uint16_t sectionCount_ = 0;
  std::vector<TestSection> sections_;
  std::vector<Patch> patches_;
  std::size_t minSize_ = 0;
};

}  // namespace kestrune::test
