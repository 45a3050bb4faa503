#pragma once

// Every fixed needle that a run looks for anywhere in the file, in one place:
// the "UPX" text of the reading step, the texts and byte sequences of the
// scrambler rules and of the loader verdict, and the packer texts of the
// loader version step. Whole-file searches for them go through the run's one
// NeedleScanner by these names, so how the file is scanned for them is
// decided in one spot.

#include <array>
#include <cstddef>
#include <string_view>

namespace kestrune {

enum class FileNeedle {
  Upx,
  Upx0,
  Upx1,
  UpxMagic,
  Copyright,
  QuarinTebbet,
  S1,
  S2,
  B1,
  B2,
  B3,
  B4,
  B5,
  QuarinMark,
  TheUpx,
};
inline constexpr std::size_t kFileNeedleCount = 15;

// A needle's bytes, kept in the table itself; zero bytes are ordinary bytes.
class NeedleBytes {
 public:
  static constexpr std::size_t kCapacity = 32;

  // The bytes of an ASCII text.
  static consteval NeedleBytes Text(std::string_view text) {
    NeedleBytes n;
    if (text.empty() || text.size() > kCapacity) throw "needle text of 1 to 32 characters";
    for (char c : text) n.bytes_[n.size_++] = c;
    return n;
  }

  // Bytes written as two-digit hex values separated by blanks: "83 EE FC 11 DB".
  static consteval NeedleBytes Sequence(std::string_view hexBytes) {
    NeedleBytes n;
    for (std::size_t i = 0; i < hexBytes.size(); i += 3) {
      if (i + 2 > hexBytes.size() || (i + 2 < hexBytes.size() && hexBytes[i + 2] != ' ')) {
        throw "byte sequence written as blank-separated pairs";
      }
      if (n.size_ == kCapacity) throw "byte sequence longer than 32 bytes";
      n.bytes_[n.size_++] = static_cast<char>(Digit(hexBytes[i]) * 16 + Digit(hexBytes[i + 1]));
    }
    if (n.size_ == 0) throw "empty byte sequence";
    return n;
  }

  constexpr std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  static consteval int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw "uppercase hex digit expected";
  }

  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

struct FileNeedleRow {
  FileNeedle needle;
  NeedleBytes bytes;
};

// clang-format off
inline constexpr std::array<FileNeedleRow, kFileNeedleCount> FileNeedleTable = {{
    // Reading: whether the file has the packer's name at all.
    {FileNeedle::Upx,          NeedleBytes::Text("UPX")},
    // The loader verdict: texts of the packer, and two sequences of loader code.
    {FileNeedle::Upx0,         NeedleBytes::Text("UPX0")},
    {FileNeedle::Upx1,         NeedleBytes::Text("UPX1")},
    {FileNeedle::UpxMagic,     NeedleBytes::Text("UPX!")},
    {FileNeedle::Copyright,    NeedleBytes::Text("Copyright (C) 1996-")},
    {FileNeedle::QuarinTebbet, NeedleBytes::Text("Quarin Tebbet $")},
    {FileNeedle::S1,           NeedleBytes::Sequence("83 EE FC 11 DB")},
    {FileNeedle::S2,           NeedleBytes::Sequence("58 50 54 50 53 57 FF D5 58 61 8D 44 24 80 6A 00 39 C4 75 FA 83 EC 80")},
    // The scrambler rules.
    {FileNeedle::B1,           NeedleBytes::Sequence("E2 FA 61 68")},
    {FileNeedle::B2,           NeedleBytes::Sequence("83 EC 04 C7 04 24 00")},
    {FileNeedle::B3,           NeedleBytes::Sequence("EB 02 61 E9 61 8D 44 24 80 EB 00 6A 00 39 C4 75 FA 83")},
    {FileNeedle::B4,           NeedleBytes::Sequence("E2 FA 94 90 90 90 FF E0 FF")},
    {FileNeedle::B5,           NeedleBytes::Sequence("83 EC 44 56 FF 15 24 81 49")},
    // The loader version step: texts the packer leaves beside its version.
    {FileNeedle::QuarinMark,   NeedleBytes::Text(" Quarin")},
    {FileNeedle::TheUpx,       NeedleBytes::Text(" the UPX")},
}};
// clang-format on

consteval bool FileNeedleRowsFollowTheEnum() {
  for (std::size_t i = 0; i < FileNeedleTable.size(); ++i) {
    if (static_cast<std::size_t>(FileNeedleTable[i].needle) != i) return false;
  }
  return true;
}
static_assert(FileNeedleRowsFollowTheEnum(), "FileNeedleTable row i names FileNeedle i");
static_assert(static_cast<std::size_t>(FileNeedle::TheUpx) + 1 == kFileNeedleCount);
static_assert(FileNeedleTable[static_cast<std::size_t>(FileNeedle::S1)].bytes.view().size() == 5);
static_assert(FileNeedleTable[static_cast<std::size_t>(FileNeedle::S2)].bytes.view().size() == 23);

constexpr std::string_view FileNeedleBytes(FileNeedle needle) {
  return FileNeedleTable[static_cast<std::size_t>(needle)].bytes.view();
}

}  // namespace kestrune
