// The inverse filters over 4 MiB of filtered code: real programs' bytes
// (tests/data) repeated, filtered forward by the tests' filters, for each
// family; in MB/s of buffer. Each iteration first copies the filtered bytes
// back (the inverse works in place); Unfilter/memcpy is that copy alone.
// Run: build/release/kestrune-bench --benchmark_filter=Unfilter
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/Filters.h"
#include "decode/SampleFiles.h"
#include "kestrune/decode/FilterTable.h"
#include "kestrune/decode/Unfilter.h"

namespace {

using kestrune::test::Bytes;

constexpr std::size_t kLength = 4 << 20;

struct Filtered {
  std::uint8_t id = 0;
  std::uint8_t cto = 0;
  Bytes bytes;
};

// `file` repeated to kLength bytes, every 4-byte word reversed when `swap`.
Bytes Repeated(const char* file, bool swap) {
  const std::string text = kestrune::test::ReadFile(std::filesystem::path(KESTRUNE_TEST_DATA) /
                                                    "upx-elf/unpacked" / file);
  Bytes b;
  if (text.empty()) return b;
  b.reserve(kLength);
  while (b.size() < kLength) b.insert(b.end(), text.begin(), text.end());
  b.resize(kLength);
  if (swap) {
    for (std::size_t p = 0; p + 4 <= b.size(); p += 4) {
      std::swap(b[p], b[p + 3]);
      std::swap(b[p + 1], b[p + 2]);
    }
  }
  return b;
}

void BM_Unfilter(benchmark::State& state, const Filtered& filtered) {
  Bytes work(filtered.bytes.size());
  for (auto _ : state) {
    std::memcpy(work.data(), filtered.bytes.data(), work.size());
    if (kestrune::Unfilter(filtered.id, work, filtered.cto, 0) != kestrune::UnfilterStatus::Done) {
      state.SkipWithError("not done");
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work.size()));
}

void BM_UnfilterMemcpy(benchmark::State& state) {
  const Bytes from(kLength, 0x5A);
  Bytes work(kLength);
  for (auto _ : state) {
    std::memcpy(work.data(), from.data(), work.size());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work.size()));
}

const bool kRegistered = [] {
  const struct {
    std::uint8_t id;
    const char* file;
    bool swap;
  } kSets[] = {
      {0x13, "small-i386-upx423", false},  {0x16, "small-i386-upx423", false},
      {0x26, "small-i386-upx423", false},  {0x49, "small-amd64-upx423", false},
      {0x50, "small-armel-upx423", false}, {0x51, "small-armel-upx423", true},
      {0x52, "small-arm64-upx423", false}, {0xD0, "small-ppc-upx423", false},
  };
  for (const auto& set : kSets) {
    Filtered filtered{set.id, 0, Repeated(set.file, set.swap)};
    if (filtered.bytes.empty()) continue;
    const auto cto = kestrune::test::ForwardFilter(set.id, filtered.bytes, 0);
    if (!cto) continue;
    filtered.cto = *cto;
    const std::string name = std::string("Unfilter/") +
                             std::string(kestrune::FindFilterRow(set.id)->name) + "/" + set.file;
    benchmark::RegisterBenchmark(name.c_str(), BM_Unfilter, std::move(filtered));
  }
  benchmark::RegisterBenchmark("Unfilter/memcpy", BM_UnfilterMemcpy);
  return true;
}();

}  // namespace
