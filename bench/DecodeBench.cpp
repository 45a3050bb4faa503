// The decoders on the packed samples' real data: each ELF sample's blocks and
// each PE sample's stream, in MB/s of output; liblzma called directly on the
// LZMA blocks (what our LZMA path costs beyond it), and memcpy of the same
// output as the ceiling. Run: build/release/kestrune-bench --benchmark_filter=Decode
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/basPE32Subs.h"

namespace {

struct Block {
  std::uint8_t method = 0;
  std::string packed;
  std::size_t unpacked = 0;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t Number(const std::string& bytes, std::size_t at, std::size_t width, bool big) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + (big ? i : width - 1 - i)]);
  }
  return value;
}

// The compressed blocks of a packed ELF file: l_info follows the program
// headers, then p_info, then the b_info chain with the loader once inside it.
std::vector<Block> ElfBlocks(const std::string& file) {
  std::vector<Block> blocks;
  if (file.size() < 64) return blocks;
  const bool is64 = file[4] == 2, big = file[5] == 2;
  const std::size_t phoff = Number(file, is64 ? 32 : 28, is64 ? 8 : 4, big);
  const std::size_t phentsize = Number(file, is64 ? 54 : 42, 2, big);
  const std::size_t phnum = Number(file, is64 ? 56 : 44, 2, big);
  const std::size_t lInfo = phoff + phentsize * phnum;
  const std::size_t loaderSize = Number(file, lInfo + 8, 2, big);
  const std::size_t fileSize = Number(file, lInfo + 16, 4, big);
  std::size_t at = lInfo + 24, sum = 0;
  bool skipped = false;
  while (at + 12 <= file.size() && sum < fileSize) {
    const std::size_t unpacked = Number(file, at, 4, big);
    const std::size_t packed = Number(file, at + 4, 4, big);
    const auto method = static_cast<std::uint8_t>(file[at + 8]);
    const bool shaped = packed != 0 && packed <= unpacked && unpacked <= fileSize - sum &&
                        (packed == unpacked || kestrune::IsKnownMethod(method));
    if (!shaped) {
      if (skipped) break;
      skipped = true;
      at = (at + loaderSize + 3) / 4 * 4;
      continue;
    }
    if (packed != unpacked && at + 12 + packed <= file.size()) {
      blocks.push_back({method, file.substr(at + 12, packed), unpacked});
    }
    sum += unpacked;
    at += 12 + packed;
  }
  return blocks;
}

std::vector<Block> PeStream(const std::string& file) {
  kestrune::ImageModel image;
  kestrune::LoadImage(image, kestrune::ByteView(std::string_view(file)));
  const auto stream = kestrune::LocatePeStream(image);
  const auto at = kestrune::LocateStagePackHeader(file);
  if (!stream || !at) return {};
  const auto header = kestrune::ReadPackHeaderFields(kestrune::ByteView(file), *at);
  if (!header || *stream + header->compressedSize > file.size()) return {};
  return {{header->method, file.substr(*stream, header->compressedSize), header->uncompressedSize}};
}

std::size_t OutputBytes(const std::vector<Block>& blocks) {
  std::size_t total = 0;
  for (const Block& block : blocks) total += block.unpacked;
  return total;
}

void Ours(benchmark::State& state, const std::vector<Block>& blocks) {
  std::vector<std::uint8_t> out(OutputBytes(blocks));
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Block& block : blocks) {
      const auto result =
          kestrune::Decompress(block.method, kestrune::ByteView(std::string_view(block.packed)),
                               std::span<std::uint8_t>(out.data() + at, block.unpacked));
      if (result.status != kestrune::DecodeStatus::Ok) state.SkipWithError(result.reason.c_str());
      at += block.unpacked;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// liblzma alone: the raw LZMA1 decoder set up and run per block.
void Liblzma(benchmark::State& state, const std::vector<Block>& blocks) {
  std::vector<std::uint8_t> out(OutputBytes(blocks));
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Block& block : blocks) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(block.packed.data());
      lzma_options_lzma options{};
      options.pb = in[0] & 7u;
      options.lp = in[1] >> 4;
      options.lc = in[1] & 15u;
      options.dict_size = block.unpacked < 4096 ? 4096 : static_cast<std::uint32_t>(block.unpacked);
      const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_stream stream = LZMA_STREAM_INIT;
      if (lzma_raw_decoder(&stream, filters) != LZMA_OK) state.SkipWithError("lzma_raw_decoder");
      stream.next_in = in + 2;
      stream.avail_in = block.packed.size() - 2;
      stream.next_out = out.data() + at;
      stream.avail_out = block.unpacked;
      while (stream.avail_out != 0 && lzma_code(&stream, LZMA_RUN) == LZMA_OK &&
             stream.avail_in != 0) {
      }
      if (stream.avail_out != 0) state.SkipWithError("liblzma stopped short");
      lzma_end(&stream);
      at += block.unpacked;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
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
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

const bool kRegistered = [] {
  namespace fs = std::filesystem;
  const fs::path data = KESTRUNE_TEST_DATA;
  std::vector<std::pair<std::string, std::vector<Block>>> sets;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data / "upx-elf")) {
    if (entry.is_regular_file() && entry.path().extension().empty()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files)
    sets.emplace_back(path.filename().string(), ElfBlocks(ReadWhole(path)));
  for (const char* name : {"upx423-gui-x64.exe", "upx423-mylib-x64.dll", "upx423-lzma-gui-x86.exe",
                           "upx396-lzma-gui-x64.exe"}) {
    sets.emplace_back(name, PeStream(ReadWhole(data / "upx" / name)));
  }
  if (fs::exists("/usr/share/clamav-testfiles/clam-upx.exe")) {
    sets.emplace_back("clam-upx.exe",
                      PeStream(ReadWhole("/usr/share/clamav-testfiles/clam-upx.exe")));
    sets.emplace_back("clam.ea05.exe",
                      PeStream(ReadWhole("/usr/share/clamav-testfiles/clam.ea05.exe")));
  }
  for (auto& [name, blocks] : sets) {
    if (blocks.empty()) continue;
    const bool lzma = blocks.front().method == kestrune::kMethodLzma;
    benchmark::RegisterBenchmark(("Decode/" + std::string(lzma ? "lzma/" : "nrv/") + name).c_str(),
                                 Ours, blocks);
    if (lzma) benchmark::RegisterBenchmark(("Decode/liblzma/" + name).c_str(), Liblzma, blocks);
    benchmark::RegisterBenchmark(("Decode/memcpy/" + name).c_str(), Memcpy, blocks);
  }
  return true;
}();

}  // namespace
