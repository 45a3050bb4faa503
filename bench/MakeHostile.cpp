// Writes the hostile files of tests/support/HostileFiles.h at a given size,
// for bench/compare.sh; files already there are kept.
// Usage: kestrune-make-hostile FOLDER SIZE_MIB
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "support/HostileFiles.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kestrune-make-hostile FOLDER SIZE_MIB\n";
    return 2;
  }
  const std::size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  for (const auto& file : kestrune::test::HostileFiles()) {
    const std::string path = std::string(argv[1]) + "/" + file.name + ".bin";
    if (std::ifstream(path).good()) continue;
    const std::string bytes = file.make(size);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
