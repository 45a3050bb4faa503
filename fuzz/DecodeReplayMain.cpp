// Drives the decoders' fuzz target without libFuzzer: with FILE arguments it
// replays them; without, it runs fixed mutations of seeds: streams of every
// NRV method made by the tests' encoder, and the real blocks of packed
// samples (NRV2B at 8 and 32 bits, LZMA).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/NrvEncoder.h"
#include "support/Support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using kestrune::test::ReadFile;
int Feed(const std::string& bytes) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string Seed(std::uint8_t method, std::uint32_t outSize, const std::string& stream) {
  std::string seed(1, static_cast<char>(method));
  for (int i = 0; i < 4; ++i) seed.push_back(static_cast<char>(outSize >> (8 * i)));
  return seed + stream;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::vector<std::string> Seeds() {
  using kestrune::test::Nrv;
  std::vector<std::string> seeds;
  std::string text;
  for (int i = 0; text.size() < 3000; ++i)
    text += "block " + std::to_string(i % 97) + " of the loader; ";
  constexpr struct {
    std::uint8_t method;
    Nrv family;
    unsigned width;
  } kMethods[] = {{2, Nrv::B, 32}, {3, Nrv::B, 8}, {4, Nrv::B, 16},
                  {5, Nrv::D, 32}, {6, Nrv::D, 8}, {7, Nrv::D, 16},
                  {8, Nrv::E, 32}, {9, Nrv::E, 8}, {10, Nrv::E, 16}};
  for (const auto& m : kMethods) {
    seeds.push_back(Seed(m.method, static_cast<std::uint32_t>(text.size()),
                         kestrune::test::NrvCompress(m.family, m.width, text)));
  }
  // The first two blocks of little-endian ELF samples: their b_info chain
  // starts at 256 (64-bit) or 172 (32-bit).
  const struct {
    const char* path;
    std::size_t firstBInfo;
  } kSamples[] = {{KESTRUNE_TEST_DATA "/upx-elf/small-amd64-upx423", 256},
                  {KESTRUNE_TEST_DATA "/upx-elf/small-armel-upx423", 172},
                  {KESTRUNE_TEST_DATA "/upx-elf/small-amd64-upx423-lzma", 256}};
  for (const auto& sample : kSamples) {
    const std::string file = ReadFile(sample.path);
    std::size_t at = sample.firstBInfo;
    for (int block = 0; block < 2 && at + 12 <= file.size(); ++block) {
      const std::uint32_t unpacked = Le32(file, at);
      const std::uint32_t packed = Le32(file, at + 4);
      if (at + 12 + packed > file.size()) break;
      seeds.push_back(
          Seed(static_cast<std::uint8_t>(file[at + 8]), unpacked, file.substr(at + 12, packed)));
      at += 12 + packed;
    }
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) Feed(ReadFile(argv[i]));
    return 0;
  }
  std::mt19937 random(20240607);
  const std::vector<std::string> seeds = Seeds();
  for (const std::string& seed : seeds) Feed(seed);
  constexpr int kRounds = 4000;
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && bytes.size() > 5; ++e) {
      const std::size_t at = 5 + random() % (bytes.size() - 5);
      switch (random() % 4) {
        case 0:  // flip a bit
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
          break;
        case 1:  // cut the stream
          bytes.resize(at);
          break;
        case 2:  // change the output size by a little
          bytes[1] = static_cast<char>(bytes[1] + static_cast<char>(random() % 5) - 2);
          break;
        default:  // another method on the same stream
          bytes[0] = static_cast<char>(random() % 16);
          break;
      }
    }
    Feed(bytes);
  }
  return 0;
}
