// Drives the inverse filters' fuzz target without libFuzzer: with FILE
// arguments it replays them; without, it runs fixed mutations of seeds made
// here: for every filter id (and a few unknown ones), x86 code, ARM, arm64
// and PowerPC words filtered forward, at lengths around the shortest ones.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/Filters.h"
#include "support/Support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using kestrune::test::ReadFile;
int Feed(const std::string& bytes) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Words of which about one in four is a branch of each of the word filters'
// kinds (ARM BL both ways round, arm64 B/BL, PowerPC b/bl), the rest random.
kestrune::test::Bytes MakeWords(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  kestrune::test::Bytes b;
  while (b.size() < n) {
    std::uint32_t w = static_cast<std::uint32_t>(random());
    switch (random() % 8) {
      case 0:
        w = (w & 0x00FFFFFFu) | 0xEB000000u;
        break;
      case 1:
        w = (w & 0xFFFFFF00u) | 0xEBu;
        break;
      case 2:
        w = (w & 0x03FFFFFFu) | 0x94000000u;
        break;
      case 3:
        w = (w & 0x0000FFFDu) | 0x48000000u;
        break;
      default:
        break;
    }
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  b.resize(n);
  return b;
}

std::vector<std::string> Seeds() {
  const std::uint8_t kIds[] = {0x00, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x24, 0x25, 0x26,
                               0x46, 0x49, 0x50, 0x51, 0x52, 0xD0, 0x17, 0x36, 0x80, 0xFF};
  const std::size_t kLengths[] = {0, 5, 6, 7, 8, 9, 13, 64, 1000, 4096};
  std::vector<std::string> seeds;
  std::uint32_t seed = 1;
  for (const std::uint8_t id : kIds) {
    const bool words = id == 0x50 || id == 0x51 || id == 0x52 || id == 0xD0;
    for (const std::size_t n : kLengths) {
      const std::uint32_t bias = seed % 3 == 0 ? 0 : (seed * 0x1234u) & 0xFFFCu;
      kestrune::test::Bytes b = words ? MakeWords(n, seed) : kestrune::test::MakeX86Code(n, seed);
      ++seed;
      const auto cto = kestrune::test::ForwardFilter(id, b, bias);
      std::string bytes = {static_cast<char>(id), static_cast<char>(cto.value_or(0))};
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(bias >> (8 * i)));
      seeds.push_back(bytes + std::string(b.begin(), b.end()));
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
  std::mt19937 random(20240611);
  const std::vector<std::string> seeds = Seeds();
  for (const std::string& seed : seeds) Feed(seed);
  constexpr int kRounds = 20000;
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && bytes.size() > 6; ++e) {
      const std::size_t at = 6 + random() % (bytes.size() - 6);
      switch (random() % 5) {
        case 0:  // flip a bit of the buffer
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
          break;
        case 1:  // cut the buffer
          bytes.resize(at);
          break;
        case 2:  // another id, known or not
          bytes[0] = static_cast<char>(random() % 4 == 0 ? random() : 0x10 + random() % 0x50);
          break;
        case 3:  // another marker
          bytes[1] = static_cast<char>(random() % 4 == 0 ? random() : random() % 16);
          break;
        default:  // another bias
          bytes[2 + random() % 4] = static_cast<char>(random());
          break;
      }
    }
    Feed(bytes);
  }
  return 0;
}
