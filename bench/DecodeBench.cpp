// The decoders on the packed samples' real data: each ELF sample's blocks and
// each PE sample's stream, in MB/s of output. LZMA blocks go through both of
// the engine's LZMA decoders, the LZMA SDK's and liblzma's (same checks, same
// results), and memcpy of the same output is the ceiling. KESTRUNE_BENCH_PACKED names
// more packed ELF files, separated by colons (bench/compare.sh passes its
// large ones). Run: build/release/kestrune-bench --benchmark_filter=Decode
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/SampleBlocks.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/LzmaDecode.h"
#include "support/Support.h"

namespace {

using kestrune::test::Block;
using kestrune::test::ElfBlocks;
using kestrune::test::PeStream;
using kestrune::test::ReadFile;

// Sizes the single output buffer that a set of blocks shares: blocks of 100 and 50 bytes need 150,
// an empty set 0.
std::size_t OutputBytes(const std::vector<Block>& blocks) {
  std::size_t total = 0;
  for (const Block& block : blocks) total += block.unpacked;
  return total;
}

using Decoder = kestrune::DecodeResult (*)(std::uint8_t method, kestrune::ByteView in,
                                           std::span<std::uint8_t> out);

// The buffer is allocated before the timed loop and overwritten by each iteration, so allocation
// is not measured. Blocks land end to end: with sizes 100 and 50, the second starts at offset 100.
void Decoding(benchmark::State& state, const std::vector<Block>& blocks, Decoder decode) {
  std::vector<std::uint8_t> out(OutputBytes(blocks));
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Block& block : blocks) {
      // The output span ends with this block, not with the buffer, so the decoder is given exactly
      // the block's unpacked size.
      const auto result = decode(block.method, kestrune::ByteView(std::string_view(block.packed)),
                                 std::span<std::uint8_t>(out.data() + at, block.unpacked));
      if (result.status != kestrune::DecodeStatus::Ok) state.SkipWithError(result.reason.c_str());
      at += block.unpacked;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The method is ignored, and the parameter is there only to match Decoder; register this for LZMA
// blocks alone.
kestrune::DecodeResult Sdk(std::uint8_t, kestrune::ByteView in, std::span<std::uint8_t> out) {
  return kestrune::DecodeLzmaWithSdk(in, out);
}

kestrune::DecodeResult Liblzma(std::uint8_t, kestrune::ByteView in, std::span<std::uint8_t> out) {
  return kestrune::DecodeLzmaWithLiblzma(in, out);
}

// The ceiling: copying the same output sizes, block by block.
void Memcpy(benchmark::State& state, const std::vector<Block>& blocks) {
  std::vector<std::uint8_t> out(OutputBytes(blocks));
  std::vector<std::uint8_t> from(out.size(), 0x5A);
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Block& block : blocks) {
      std::memcpy(out.data() + at, from.data() + at, block.unpacked);
      at += block.unpacked;
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as a dead
    // store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Runs during static initialisation, so the benchmarks, whose names depend on the files found, are
// registered before main starts the library.
const bool kRegistered = [] {
  namespace fs = std::filesystem;
  const fs::path data = KESTRUNE_TEST_DATA;
  std::vector<std::pair<std::string, std::vector<Block>>> sets;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data / "upx-elf")) {
    if (entry.is_regular_file() && entry.path().extension().empty()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of the benchmarks the same
  // between runs.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files)
    sets.emplace_back(path.filename().string(), ElfBlocks(ReadFile(path)));
  for (const char* name : {"upx423-gui-x64.exe", "upx423-mylib-x64.dll", "upx423-lzma-gui-x86.exe",
                           "upx396-lzma-gui-x64.exe"}) {
    sets.emplace_back(name, PeStream(ReadFile(data / "upx" / name)));
  }
  if (const char* more = std::getenv("KESTRUNE_BENCH_PACKED")) {
    const std::string list = more;
    // Splits at colons and skips empty parts. For "a::b", from goes 0, 2, 3, 5: "a", an empty
    // part, "b", then the end. The min turns "no colon found" into the list's length, so end + 1
    // cannot wrap round to 0 and restart the loop.
    for (std::size_t from = 0; from <= list.size();) {
      const std::size_t end = std::min(list.find(':', from), list.size());
      const fs::path path = list.substr(from, end - from);
      if (!path.empty()) sets.emplace_back(path.filename().string(), ElfBlocks(ReadFile(path)));
      from = end + 1;
    }
  }
  if (fs::exists("/usr/share/clamav-testfiles/clam-upx.exe")) {
    sets.emplace_back("clam-upx.exe",
                      PeStream(ReadFile("/usr/share/clamav-testfiles/clam-upx.exe")));
    sets.emplace_back("clam.ea05.exe",
                      PeStream(ReadFile("/usr/share/clamav-testfiles/clam.ea05.exe")));
  }
  for (auto& [name, blocks] : sets) {
    // This check must come before front(), which is undefined on an empty vector.
    if (blocks.empty()) continue;
    // The first block's method picks the decoders for the whole set.
    if (blocks.front().method == kestrune::kMethodLzma) {
      // RegisterBenchmark stores its own copy of the blocks, so they outlive sets, which is gone
      // by the time the benchmark runs.
      benchmark::RegisterBenchmark(("Decode/lzmadec/" + name).c_str(), Decoding, blocks, Sdk);
      benchmark::RegisterBenchmark(("Decode/liblzma/" + name).c_str(), Decoding, blocks, Liblzma);
    } else {
      benchmark::RegisterBenchmark(("Decode/nrv/" + name).c_str(), Decoding, blocks,
                                   kestrune::Decompress);
    }
    benchmark::RegisterBenchmark(("Decode/memcpy/" + name).c_str(), Memcpy, blocks);
  }
  return true;
}();

}  // namespace
