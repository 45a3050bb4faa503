// Drives a fuzz target without libFuzzer. `--mutate [SEED...]` runs a fixed
// number of deterministic mutations of small seeds: tiny UPX-like PE32 and
// PE32+ images, and those of the SEED files that exist (each target's test
// names its own; clamav-testfiles may be missing). FILE arguments alone are
// replayed as they are, as libFuzzer's crash files.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/PeBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int Feed(const std::string& bytes) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> Seeds(const std::vector<const char*>& files) {
  using kestrune::test::Bytes;
  std::vector<std::string> seeds;
  seeds.push_back(kestrune::test::PeBuilder()
                      .Section("UPX0", 0x1000, 0x1000, 0x400, 0)
                      .Section("UPX1", 0x2000, 0x1000, 0x400, 0x200)
                      .EntryPoint(0x2000)
                      .At(0x3F0, std::string("1.24\0UPX!\x0D\x09\x02\x08", 13))
                      .At(0x400, Bytes("60 BE 00 10 40 00 8D BE 00 00 00 00 57 83 CD FF EB 0E"))
                      .At(0x500, Bytes("83 EE FC 11 DB 61 E9 00 F0 FF FF"))
                      .At(0x520, " Copyright (C) 1996- UPX0 UPX1")
                      .Build());
  // The 64-bit loader's start and both of its jump forms: the executable
  // form's OEP lies below the image, the DLL form's inside it.
  seeds.push_back(
      kestrune::test::PeBuilder()
          .Pe32Plus()
          .ImageBase(0x140000000)
          .Section("UPX0", 0x1000, 0x1000, 0x400, 0)
          .Section("UPX1", 0x2000, 0x1000, 0x400, 0x200)
          .EntryPoint(0x2000)
          .At(0x3F0, std::string("4.23\0UPX!\x0D\x24\x02\x08", 13))
          .At(0x400, Bytes("53 56 57 55 48 8D 35 00 F0 FF FF 48 8D BE 00 F0 FF FF 57"))
          .At(0x480, Bytes("83 EE FC 11 DB 6A 00 48 39 C4 75 F9 48 83 EC 80 E9 00 00 00 80"))
          .At(0x4A0, Bytes("48 8B 4C 24 08 E9 00 F0 FF FF"))
          .Build());
  for (const char* path : files) {
    std::ifstream real(path, std::ios::binary);
    if (real)
      seeds.emplace_back(std::istreambuf_iterator<char>(real), std::istreambuf_iterator<char>());
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) != "--mutate") {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << argv[i] << "\n";
        return 2;
      }
      Feed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::cout << argc - 1 << " files replayed\n";
    return 0;
  }
  std::mt19937 random(20261213);
  const std::vector<std::string> seeds =
      Seeds(std::vector<const char*>(argv + std::min(argc, 2), argv + argc));
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 16);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:  // flip a byte
          bytes[at] = static_cast<char>(random());
          break;
        case 1:  // cut the file
          bytes.resize(at);
          break;
        case 2:  // repeat a run
          bytes.insert(at, bytes.substr(random() % bytes.size(), 16));
          break;
        default:  // interesting bytes
          bytes[at] = "\x00\xFF\x61\xE9\x60"[random() % 5];
          break;
      }
    }
    Feed(bytes);
  }
  std::cout << kRounds << " mutated files analysed\n";
  return 0;
}
