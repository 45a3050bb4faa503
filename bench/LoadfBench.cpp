// Whole analysis runs on large files, ordinary and hostile: every stage must
// stay linear in the file size. Run: build/release/kestrune-bench
#include <benchmark/benchmark.h>

#include <string>

#include "kestrune/app/Engine.h"
#include "kestrune/app/HeadlessWindow.h"
#include "support/PeBuilder.h"
#include "support/Support.h"

namespace {

using kestrune::test::Bytes;
using kestrune::test::PeBuilder;

std::string Repeat(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

// A UPX-like PE (PE32, or PE32+) whose one big section is filled with
// `filler`. Its section names and one loader sequence make the verdict let
// every stage run.
std::string PeFilledWith(const std::string& filler, std::size_t size, bool pe32Plus = false) {
  PeBuilder builder;
  if (pe32Plus) builder.Pe32Plus().ImageBase(0x140000000);
  std::string file =
      builder.Section("UPX0", 0x1000, 0x1000, 0x400, 0)
          .Section("UPX1", 0x2000, 0x7FFF0000 - 0x2000, 0x400, static_cast<std::uint32_t>(size))
          .EntryPoint(0x2000)
          .Build();
  file.resize(0x400);
  file += Bytes("83 EE FC 11 DB");
  file += Repeat(filler, size);
  return file;
}

void RunFile(benchmark::State& state, const std::string& bytes) {
  const auto path = kestrune::test::WriteFile("bench.bin", bytes);
  kestrune::HeadlessWindow window([] { return std::string(); });
  kestrune::Engine engine(window);
  kestrune::WindowLoads(engine);
  for (auto _ : state) {
    const auto result = kestrune::loadf(engine, path);
    benchmark::DoNotOptimize(result.outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

std::size_t Size(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0)) << 20;
}

void BM_ZeroFilledPe(benchmark::State& state) {
  RunFile(state, PeFilledWith(std::string(1, '\0'), Size(state)));
}
// Pack header candidates that are all rejected: the locator restarts after each.
void BM_RejectedHeaderCandidates(benchmark::State& state) {
  RunFile(state, PeFilledWith(std::string("\xFFUPX!\0", 6), Size(state)));
}
void BM_LowerCaseMagics(benchmark::State& state) {
  RunFile(state, PeFilledWith(std::string("\0upx!\0", 6), Size(state)));
}
// Short-form jumps whose targets all fail the range check.
void BM_RejectedShortJumps(benchmark::State& state) {
  RunFile(state, PeFilledWith(Bytes("61 E9 00 00 00 80"), Size(state)));
}
// The 64-bit loader's jumps in a PE32+, all landing outside the image.
void BM_RejectedWin64Jumps(benchmark::State& state) {
  RunFile(state, PeFilledWith(Bytes("6A 00 48 39 C4 75 F9 48 83 EC 80 E9 00 00 00 80 48 8B 4C 24 "
                                    "08 E9 00 00 00 80"),
                              Size(state), true));
}
// Near misses of every whole-file needle.
void BM_NearMisses(benchmark::State& state) {
  RunFile(state, PeFilledWith(std::string("UPX0UPX Copyright (C) 1996Quarin Tebbet ") +
                                  Bytes("83 EE FC 11 6A 00 39 C4 83 EC 80"),
                              Size(state)));
}

BENCHMARK(BM_ZeroFilledPe)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejectedHeaderCandidates)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerCaseMagics)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejectedShortJumps)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejectedWin64Jumps)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearMisses)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
