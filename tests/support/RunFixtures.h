#pragma once

// Whole files for whole-run tests, one for each kind of run: a UPX-style PE
// with a pack header, loader code and a jump; a scrambled PE; a file that is
// no PE but holds a pack header. The report each gives is worked out in
// tests/cli/PackHeaderRunTest.cpp.

#include <string>
#include <string_view>

#include "support/PeBuilder.h"

namespace kestrune::test {

inline const std::string kZeroByte(1, '\0');

// A pack header from its magic to its filter byte; `size` is the four bytes
// at offset 24 as they stand in the file.
inline std::string Header(int version, int format, int method, int level, std::string_view size,
                          int filter, std::string_view magic = "UPX!") {
  std::string h(29, '\0');
  Put(h, 0, magic);
  h[4] = static_cast<char>(version);
  h[5] = static_cast<char>(format);
  h[6] = static_cast<char>(method);
  h[7] = static_cast<char>(level);
  Put(h, 24, Bytes(size));
  h[28] = static_cast<char>(filter);
  return h;
}

// Loader code of the Delphi form: the entry-point signature labelled
// "0.89.6 - 3.x (Delphi)", followed by 1E 83 EE FC 11 DB, which holds the
// loader sequence 83 EE FC 11 DB. It holds no 60 E9 or 61 E9 pair.
inline const std::string kDelphiLoader = Bytes(
    "60 BE 00 10 40 00 8D BE 00 F0 FF FF C7 87 00 00 00 00 00 00 00 00 57 83 CD FF EB 0E"
    "90 90 90 90 8A 06 46 88 07 47 01 DB 75 07 8B 1E 83 EE FC 11 DB");

// Sections UPX0 and UPX1, "1.24" and a pack header at 0x1000, the loader at
// the entry point, a popad; jmp to 0x401000, and 16 bytes of overlay.
inline std::string UpxStylePe() {
  return PeBuilder()
      .ImageBase(0x400000)
      .EntryPoint(0x5F00)
      .SizeOfImage(0x6000)
      .Section("UPX0", 0x1000, 0x4000, 0x400, 0)
      .Section("UPX1", 0x5000, 0x1000, 0x400, 0x1000)
      .At(0x1000, "1.24" + kZeroByte + Header(13, 9, 8, 9, "00 10 00 00", 38))
      .At(0x1300, kDelphiLoader)               // the entry point: 0x5F00 - 0x5000 + 0x400
      .At(0x1350, Bytes("61 E9 AA B0 FF FF"))  // popad; jmp
      .MinSize(0x1410)
      .Build();
}

// Sections rr01 and rr02 (HACK-UPX), the loader, a header without version text.
inline std::string ScrambledPe() {
  return PeBuilder()
      .EntryPoint(0x2000)
      .SizeOfImage(0x3000)
      .Section("rr01", 0x1000, 0x1000, 0, 0)
      .Section("rr02", 0x2000, 0x1000, 0x400, 0x200)
      .At(0x400, kDelphiLoader)
      .At(0x4F0, "x.yz" + kZeroByte + Header(12, 9, 2, 10, "00 00 10 02", 0))
      .Build();
}

// No PE: an ELF head and a pack header after the four characters `version`.
inline std::string NoPeWithHeader(std::string_view version = "3.02") {
  std::string file =
      "\x7F"
      "ELF" +
      std::string(0x80, '\0');
  Put(file, 0x3C, std::string(version) + kZeroByte + Header(13, 12, 14, 8, "00 00 00 01", 73));
  return file;
}

}  // namespace kestrune::test
