// Each whole-file search alone, on random bytes and on bytes built to defeat
// it, at 1 MiB and 64 MiB: bytes per second show how near to memory speed
// each one runs. Run: build/release/kestrune-bench --benchmark_filter=Search
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "kestrune/detect/SignaturePatterns.h"
#include "kestrune/packheader/LocatePackHeader.h"
#include "kestrune/pe/ImageReport.h"
#include "kestrune/search/ByteSearch.h"
#include "kestrune/search/NeedleScanner.h"
#include "support/HostileFiles.h"

namespace {

using kestrune::test::RandomBytes;
using kestrune::test::Repeated;

// Inputs made once per kind and size.
const std::string& Input(const std::string& kind, std::size_t mib) {
  // Inputs stay in memory until the program ends. Returned references remain valid as more are
  // added, because std::map does not move its elements on insertion.
  static std::map<std::pair<std::string, std::size_t>, std::string> inputs;
  // The lookup inserts an empty string for a new key, and empty means "not made yet". A kind that
  // no branch below knows stays empty.
  auto& bytes = inputs[{kind, mib}];
  if (bytes.empty()) {
    const std::size_t size = mib << 20;
    if (kind == "random") bytes = RandomBytes(size, 5);
    if (kind == "upx") bytes = Repeated("UPX", size);
    // The explicit length of 6 keeps the final zero byte, at which a string built from the bare
    // literal would stop.
    if (kind == "magics") bytes = Repeated(std::string("\xFFUPX!\0", 6), size);
    // Holds the letters U, P, X over and over, but "UPX!" in no mix of cases: a dot follows each
    // full "UPx".
    if (kind == "near-magics") bytes = Repeated("UPx.X!", size);
    // E9 is the x86 near jump; its displacement, stored low byte first, is 80000000 hex, the most
    // negative 32-bit value.
    if (kind == "jumps")
      bytes = Repeated(kestrune::test::Bytes("61 E9 00 00 00 80 6A 00 39 C4"), size);
  }
  return bytes;
}

// The benchmark's argument is the size in MiB. The input is fetched before the loop, so making it
// is not timed, and each result goes to DoNotOptimize so that the search is not removed as unused.
template <typename Search>
void Measure(benchmark::State& state, const std::string& kind, Search search) {
  const std::string& bytes = Input(kind, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(search(std::string_view(bytes)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_SearchMemchrBaseline(benchmark::State& state) {
  // A byte the input does not hold: the whole input is read.
  Measure(state, "upx", [](std::string_view t) {
    // Compilers know that memchr has no side effects and could run it once for all iterations;
    // hiding the pointer from the optimiser forces a real call each time.
    const void* at = t.data();
    benchmark::DoNotOptimize(at);
    return std::memchr(at, 0x100 - 1, t.size() - 1);
  });
}
// The scanner is built inside the lambda, so each iteration pays for a new one and nothing it
// holds carries over.
void BM_SearchAllNeedles(benchmark::State& state, const char* kind) {
  Measure(state, kind, [](std::string_view t) {
    kestrune::NeedleScanner scanner(t);
    return scanner.Contains(kestrune::FileNeedle::TheUpx);
  });
}
// The needle pass over each file built to defeat the searches, at 8 MiB:
// what a hostile file costs beyond reading it.
const bool kHostileRegistered = [] {
  // The lambda keeps a reference to file and runs only after this initialiser has returned, so the
  // list from HostileFiles() has to live that long.
  for (const auto& file : kestrune::test::HostileFiles()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_SearchAllNeedlesHostile/") + file.name).c_str(),
        [&file](benchmark::State& state) {
          // Made when the benchmark runs, so files that a filter leaves out cost nothing, and
          // freed afterwards, unlike those of Input.
          const std::string bytes = file.make(std::size_t{8} << 20);
          for (auto _ : state) {
            kestrune::NeedleScanner scanner(bytes);
            benchmark::DoNotOptimize(scanner.Contains(kestrune::FileNeedle::TheUpx));
          }
          state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                  static_cast<std::int64_t>(bytes.size()));
        })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

void BM_SearchMagic(benchmark::State& state, const char* kind) {
  Measure(state, kind, [](std::string_view t) { return kestrune::FindMagicIgnoringCase(t, 5); });
}
void BM_SearchPackHeader(benchmark::State& state, const char* kind) {
  // Every candidate of "magics" rejected: their version byte 0 lies outside 1..18.
  Measure(state, kind, [](std::string_view t) {
    return kestrune::LocateAcceptedPackHeader(t, 1, 18).has_value();
  });
}
void BM_SearchLongJump(benchmark::State& state, const char* kind) {
  Measure(state, kind, [](std::string_view t) { return kestrune::FindLongOepJump(t).has_value(); });
}
// Counts jumps until the walk runs out or yields one at position 25 or lower, which is not
// counted: 26 still counts, 25 stops the loop. Returning the count keeps the walk's work in use.
void BM_SearchShortJumps(benchmark::State& state, const char* kind) {
  // Every candidate, as when all of them are rejected.
  Measure(state, kind, [](std::string_view t) {
    std::size_t candidates = 0;
    kestrune::ShortJumpWalk walk(t, t.size());
    for (auto jump = walk.Next(); jump && jump->jumpPos > 25; jump = walk.Next()) {
      ++candidates;
    }
    return candidates;
  });
}

// Each Arg adds a separate run, here at 1 and 64 MiB.
BENCHMARK(BM_SearchMemchrBaseline)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAllNeedles, random, "random")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchAllNeedles, upx, "upx")->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchMagic, random, "random")->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
// The second macro argument is only the label in the benchmark's name; the quoted string is the
// key that Input compares, so it must match a kind there exactly.
BENCHMARK_CAPTURE(BM_SearchMagic, near_magics, "near-magics")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPackHeader, random, "random")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPackHeader, magics, "magics")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLongJump, random, "random")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLongJump, jumps, "jumps")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchShortJumps, random, "random")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchShortJumps, jumps, "jumps")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

}  // namespace
