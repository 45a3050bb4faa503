// Unpacking against decoding alone, in MB/s of the original program: what a
// run does to check the packed data (the structure read, every block decoded,
// unfiltered and checksummed) beside what --unpack-to adds (the blocks placed
// in the original, the rebuild). On every packed sample of the test data and
// on the files named in KESTRUNE_BENCH_PACKED (colon-separated; compare.sh
// names large ones made by kestrune-make-packed).
// Run: build/release/kestrune-bench --benchmark_filter='Unpack|Check'
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/Unpack.h"
#include "support/Support.h"

namespace {

using kestrune::test::ReadFile;
using kestrune::test::View;
// The size of the original, or 0 when the file does not unpack.
std::size_t OriginalSize(const std::string& file) {
  const kestrune::UnpackResult result =
      kestrune::UnpackFile(View(file), kestrune::kDefaultMaxUnpacked);
  return result.bytes ? result.bytes->size() : 0;
}

void Check(benchmark::State& state, const std::string& file, std::size_t original) {
  for (auto _ : state) {
    kestrune::ImageModel image;
    kestrune::LoadImage(image, View(file));
    const kestrune::PackedStructure structure = kestrune::ReadPackedStructure(View(file), image);
    kestrune::Findings findings;
    kestrune::DecodedData decoded = kestrune::ReadPackedData(findings, View(file), structure,
                                                             kestrune::kDefaultMaxUnpacked, false);
    if (decoded.check.state != kestrune::PackedData::State::Intact)
      state.SkipWithError("not intact");
    benchmark::DoNotOptimize(decoded.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
}

void Unpack(benchmark::State& state, const std::string& file, std::size_t original) {
  for (auto _ : state) {
    const kestrune::UnpackResult result =
        kestrune::UnpackFile(View(file), kestrune::kDefaultMaxUnpacked);
    if (!result.bytes) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
}

const bool kRegistered = [] {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  const fs::path data = KESTRUNE_TEST_DATA;
  for (const char* folder : {"upx-elf", "upx", "upx-pe"}) {
    if (!fs::is_directory(data / folder)) continue;
    for (const auto& entry : fs::directory_iterator(data / folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  if (const char* more = std::getenv("KESTRUNE_BENCH_PACKED")) {
    for (std::string list = more; !list.empty();) {
      const std::size_t colon = list.find(':');
      files.emplace_back(list.substr(0, colon));
      list = colon == std::string::npos ? "" : list.substr(colon + 1);
    }
  }
  for (const fs::path& path : files) {
    const std::string file = ReadFile(path);
    const std::size_t original = OriginalSize(file);
    if (original == 0) continue;
    const std::string name =
        path.parent_path().filename().string() + "/" + path.filename().string();
    benchmark::RegisterBenchmark(("Check/" + name).c_str(), Check, file, original);
    benchmark::RegisterBenchmark(("Unpack/" + name).c_str(), Unpack, file, original);
  }
  return true;
}();

}  // namespace
