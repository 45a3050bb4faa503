#pragma once

// Files built to defeat the whole-file searches, at any size: many rejected
// pack header candidates, short jumps that fail the range check, "UPX"
// everywhere, runs of every needle's first bytes, near misses of every
// needle, the needle pass's anchor pairs packed together. The golden report
// tests run them small; bench/ writes them large for the comparison with a
// random file of the same size.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/PeBuilder.h"

namespace kestrune::test {

// Bytes from a fixed seed: the same on every machine and every run.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() >> 24);
  return out;
}

inline std::string Repeated(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// A UPX-like PE whose one big section holds `body`. Its section names and
// one loader sequence make the verdict let every stage run.
inline std::string UpxLikePe(const std::string& body) {
  std::string file = PeBuilder()
                         .Section("UPX0", 0x1000, 0x1000, 0x400, 0)
                         .Section("UPX1", 0x2000, 0x7FFF0000 - 0x2000, 0x400,
                                  static_cast<std::uint32_t>(body.size()))
                         .EntryPoint(0x2000)
                         .Build();
  file.resize(0x400);
  file += Bytes("60 BE 00 10 40 00 83 EE FC 11 DB");
  file += body;
  return file;
}

// Every needle's bytes but the last, each followed by a byte that breaks it.
inline std::string NeedlePrefixes() {
  const char* const texts[] = {
      "UP",      "UPX", "Copyright (C) 1996", " Copyright (C) 199", "Quarin Tebbet ", " Quari",
      " the UP", " NRV"};
  std::string out;
  for (const char* t : texts) out += std::string(t) + "\x01";
  for (const char* hex :
       {"83 EE FC 11", "58 50 54 50 53 57 FF D5 58 61 8D 44 24 80 6A 00 39 C4 75 FA 83", "E2 FA 61",
        "83 EC 04 C7 04 24", "EB 02 61 E9 61 8D 44 24 80 EB 00 6A 00 39 C4 75 FA",
        "E2 FA 94 90 90 90 FF E0", "83 EC 44 56 FF 15 24 81", "6A 00 39 C4", "83 EC 80",
        "00 55 50 58", "FF 75 70 58"}) {
    out += Bytes(hex) + "\x02";
  }
  return out;
}

// Every needle once for each of its bytes, with that byte changed.
inline std::string NeedleNearMisses() {
  std::string out;
  for (const char* text :
       {"UPX0", "UPX1", "UPX!", "Copyright (C) 1996-", "Quarin Tebbet $", " Quarin", " the UPX"}) {
    const std::string needle(text);
    for (std::size_t i = 0; i < needle.size(); ++i) {
      std::string miss = needle;
      miss[i] = static_cast<char>(miss[i] ^ 0x01);
      out += miss;
    }
  }
  for (const char* hex :
       {"83 EE FC 11 DB", "58 50 54 50 53 57 FF D5 58 61 8D 44 24 80 6A 00 39 C4 75 FA 83 EC 80",
        "E2 FA 61 68", "83 EC 04 C7 04 24 00",
        "EB 02 61 E9 61 8D 44 24 80 EB 00 6A 00 39 C4 75 FA 83", "E2 FA 94 90 90 90 FF E0 FF",
        "83 EC 44 56 FF 15 24 81 49"}) {
    const std::string needle = Bytes(hex);
    for (std::size_t i = 0; i < needle.size(); ++i) {
      std::string miss = needle;
      miss[i] = static_cast<char>(miss[i] ^ 0x01);
      out += miss;
    }
  }
  return out;
}

// What the searches are after, once each: a pack header with the version
// before it, a banner, and a short jump that passes the range check. Placed
// after a hostile body it must be found past every decoy; placed before it,
// the decoys after it must not win.
inline std::string Findable() {
  std::string header = "3.01" + std::string("\0UPX!", 5) + Bytes("0D 09 02 08");
  header += Repeated(std::string("\x11\x22\x33\x00", 4), 24);
  return header + " UPX 3.01 Copyright (C) 1996-2007 " + Bytes("61 E9 00 00 00 00") +
         std::string(64, '\x90');
}

struct HostileFile {
  const char* name;
  std::string (*make)(std::size_t size);
};

// clang-format off
inline const std::vector<HostileFile>& HostileFiles() {
  static const std::vector<HostileFile> files = {
      {"random", [](std::size_t n) { return RandomBytes(n, 1); }},
      {"random-upx-pe", [](std::size_t n) { return UpxLikePe(RandomBytes(n, 2)); }},
      {"zero-filled-upx-pe", [](std::size_t n) { return UpxLikePe(std::string(n, '\0')); }},
      {"rejected-header-candidates", [](std::size_t n) { return UpxLikePe(Repeated(std::string("\xFFUPX!\0", 6), n)); }},
      {"rejected-zero-prefixed-candidates", [](std::size_t n) { return UpxLikePe(Repeated(std::string("\0UPX!\0", 6), n)); }},
      {"lower-case-magics", [](std::size_t n) { return UpxLikePe(Repeated(std::string("\0upx!\0", 6), n)); }},
      {"bare-magics", [](std::size_t n) { return UpxLikePe(Repeated("UPX!UpX!\x01", n)); }},
      {"magic-at-start", [](std::size_t n) { return "UPX!" + Repeated("uPx!\x03", n); }},
      {"upx-everywhere", [](std::size_t n) { return UpxLikePe(Repeated("UPX", n)); }},
      {"rejected-short-jumps", [](std::size_t n) { return UpxLikePe(Repeated(Bytes("61 E9 00 00 00 80"), n)); }},
      {"rejected-pushad-jumps", [](std::size_t n) { return UpxLikePe(Repeated(Bytes("60 E9 FF FF FF 7F 61"), n)); }},
      {"long-jump-heads-only", [](std::size_t n) { return UpxLikePe(Repeated(Bytes("6A 00 39 C4 75 FA 83 EC 80 E8") + Bytes("83 EC 80 E9"), n)); }},
      {"needle-prefixes", [](std::size_t n) { return UpxLikePe(Repeated(NeedlePrefixes(), n)); }},
      {"needle-prefixes-plain", [](std::size_t n) { return Repeated(NeedlePrefixes(), n); }},
      {"needle-near-misses", [](std::size_t n) { return UpxLikePe(Repeated(NeedleNearMisses(), n)); }},
      // The byte pairs the needle pass is anchored on, all in 16 bytes.
      {"every-anchor-pair", [](std::size_t n) { return Repeated("X!hePX(CQu\xE2\xFA\x83\xEC\xEE\xFC", n); }},
      {"banners", [](std::size_t n) { return "MZ" + Repeated(" UPX 1.20 cOPYRIGHT (c) 1996- NRV 0.76.2 Copyright (C) 1996-", n); }},
      {"banner-at-start", [](std::size_t n) { return " Copyright (C) 1996-" + RandomBytes(n, 3) + "UPX!"; }},
      {"exclamation-marks", [](std::size_t n) { return UpxLikePe(Repeated("!", n)); }},
  };
  return files;
}
// clang-format on

}  // namespace kestrune::test
