// Unpacking packed Windows programs against decoding alone (the packed data
// check), both in the same benchmark, alternating: the counter
// unpack_vs_decode is the time of a whole unpack over that of the check, the
// target being at most 1.2. Throughput is in MB/s of output.
// Run: build/release/kestrune-bench --benchmark_filter=UnpackPe
//
// The samples are small; the large image is made in code from a real
// sample's decoded stream: two sections appended to its image (a 15 MiB code
// section, the filtered range, and 32 MiB of data, both of bytes that
// compress about 2:1 as code and data do), the stored header, section table
// and compact list offsets moved to match, the whole compressed as NRV2B by
// writing the filler's literals and copies straight into the stream. The
// unpack rebuilds that stream with the sample's own packed file around it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/NrvEncoder.h"
#include "kestrune/decode/Adler32.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/PeStream.h"
#include "kestrune/unpack/Unpack.h"
#include "kestrune/unpack/UnpackPe.h"
#include "support/Support.h"

namespace {

using kestrune::test::ReadFile;
using Clock = std::chrono::steady_clock;

// One case: the check alone, and the whole unpack; each gives its output size.
struct Case {
  std::function<std::size_t()> decode;
  std::function<std::size_t()> unpack;
};

void UnpackVsDecode(benchmark::State& state, const Case& c) {
  double decodeSeconds = 0, unpackSeconds = 0;
  std::size_t output = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(c.decode());
    const auto decoded = Clock::now();
    output = c.unpack();
    const auto unpacked = Clock::now();
    if (output == 0) state.SkipWithError("no output");
    decodeSeconds += std::chrono::duration<double>(decoded - start).count();
    const double seconds = std::chrono::duration<double>(unpacked - decoded).count();
    unpackSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double bytes = static_cast<double>(output) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["decode_MBps"] = bytes / decodeSeconds / 1e6;
  state.counters["unpack_MBps"] = bytes / unpackSeconds / 1e6;
  state.counters["unpack_vs_decode"] = unpackSeconds / decodeSeconds;
}

// A real packed file: the check of its stream, and UnpackFile.
Case SampleCase(const std::filesystem::path& path) {
  auto file = std::make_shared<std::string>(ReadFile(path));
  auto image = std::make_shared<kestrune::ImageModel>();
  kestrune::LoadImage(*image, kestrune::ByteView(std::string_view(*file)));
  auto structure = std::make_shared<kestrune::PackedStructure>(
      kestrune::ReadPackedStructure(kestrune::ByteView(std::string_view(*file)), *image));
  Case c;
  c.decode = [=] {
    std::vector<std::uint8_t> stream;
    kestrune::CheckPePackedData(kestrune::ByteView(std::string_view(*file)), *structure->pe,
                                kestrune::kDefaultMaxUnpacked, stream);
    return stream.size();
  };
  c.unpack = [=] {
    const kestrune::UnpackResult r = kestrune::UnpackFile(
        kestrune::ByteView(std::string_view(*file)), kestrune::kDefaultMaxUnpacked);
    return r.bytes ? r.bytes->size() : 0;
  };
  return c;
}

void Put32(std::string& s, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 4; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(s[at + i]);
  return value;
}

// Bytes that compress about 2:1, as code and data do (short runs of fresh
// bytes among copies of recent spans), written into `out` and, as literals
// and matches, into `writer` at once.
void Filler(std::size_t size, std::uint64_t& state, std::string& out,
            kestrune::test::NrvWriter& writer) {
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  };
  constexpr std::size_t kReach = 3000;
  const std::size_t end = out.size() + size;
  const std::size_t begin = out.size();
  while (out.size() < end) {
    const std::size_t left = end - out.size();
    if (out.size() - begin >= kReach && left >= 3 && next() % 2 == 0) {
      const std::size_t count = std::min<std::size_t>(3 + next() % 14, left);
      const std::size_t offset = 1 + next() % kReach;
      writer.Match(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
      const std::size_t from = out.size() - offset;
      for (std::size_t i = 0; i < count; ++i) out.push_back(out[from + i]);
    } else {
      for (std::size_t n = std::min<std::size_t>(1 + next() % 6, left); n-- > 0;) {
        const auto byte = static_cast<std::uint8_t>(next());
        writer.Literal(byte);
        out.push_back(static_cast<char>(byte));
      }
    }
  }
}

// The large image: the sample's stream grown by two sections, compressed.
Case LargeCase(const std::filesystem::path& path) {
  constexpr std::uint32_t kCode = 15 << 20, kData = 32 << 20;
  auto file = std::make_shared<std::string>(ReadFile(path));
  auto image = std::make_shared<kestrune::ImageModel>();
  kestrune::LoadImage(*image, kestrune::ByteView(std::string_view(*file)));
  auto structure = std::make_shared<kestrune::PackedStructure>(
      kestrune::ReadPackedStructure(kestrune::ByteView(std::string_view(*file)), *image));
  kestrune::Findings findings;
  const std::vector<std::uint8_t> small =
      kestrune::ReadPackedData(findings, kestrune::ByteView(std::string_view(*file)), *structure,
                               kestrune::kDefaultMaxUnpacked, true)
          .bytes;
  std::string error;
  const auto layout = kestrune::ReadPeStream(kestrune::ByteView(small.data(), small.size()),
                                             image->kind == kestrune::ImageKind::Pe32Plus, error);
  if (!layout) return {};
  const std::string old(small.begin(), small.end());
  const std::uint32_t grow = kCode + kData;
  const std::uint32_t codeRva = layout->rvamin + layout->imageEnd;

  // The tail after the image: lists, stored header, table (one section more), fields.
  std::string tail = old.substr(
      layout->imageEnd, layout->SectionTableAt() + 40 * layout->sections.size() - layout->imageEnd);
  const std::uint32_t header = layout->headerAt - layout->imageEnd;
  for (const auto& [rva, size, flags] :
       {std::tuple{codeRva, kCode, 0x60000020u}, std::tuple{codeRva + kCode, kData, 0xC0000040u}}) {
    std::string section(40, '\0');
    std::memcpy(section.data(), rva == codeRva ? ".bigtext" : ".bigdata", 8);
    Put32(section, 8, size);
    Put32(section, 12, rva);
    Put32(section, 16, size);
    Put32(section, 20, 0x10000000 + rva);  // any nonzero offset: placement is back to back
    Put32(section, 36, flags);
    tail += section;
  }
  tail += old.substr(layout->SectionTableAt() + 40 * layout->sections.size(),
                     old.size() - 4 - layout->SectionTableAt() - 40 * layout->sections.size());
  Put32(tail, header + 6, static_cast<std::uint32_t>(layout->sections.size() + 2));
  Put32(tail, header + kestrune::kStoredSizeOfCode, std::min<std::uint32_t>(kCode, 0xFFFFFF));
  Put32(tail, header + kestrune::kStoredBaseOfCode, codeRva);
  Put32(tail, header + 80, Get32(tail, header + 80) + grow);  // SizeOfImage
  const std::size_t fields = header + layout->headerSize + 40 * (layout->sections.size() + 2);
  std::size_t at = fields;
  if (layout->imports) Put32(tail, at, *layout->imports + grow), at += 8;
  if (layout->relocations) Put32(tail, at, *layout->relocations + grow);
  tail.resize(tail.size() + 4);
  Put32(tail, tail.size() - 4, layout->headerAt + grow);

  std::string stream;
  stream.reserve(old.size() + grow + 40 * 2);
  kestrune::test::NrvWriter writer(kestrune::test::Nrv::B, 32);
  for (std::uint32_t i = 0; i < layout->imageEnd; ++i) {
    writer.Literal(static_cast<std::uint8_t>(old[i]));
    stream.push_back(old[i]);
  }
  std::uint64_t seed = 0x6B657374;
  Filler(grow, seed, stream, writer);
  for (const char byte : tail) {
    writer.Literal(static_cast<std::uint8_t>(byte));
    stream.push_back(byte);
  }
  auto packed = std::make_shared<const std::string>(writer.End());
  const std::size_t size = stream.size();
  const kestrune::PackedPeStructure pe = *structure->pe;
  const auto decode = [packed, size](std::vector<std::uint8_t>& out) {
    out.assign(size, 0);
    const kestrune::ByteView in{std::string_view(*packed)};
    if (kestrune::Decompress(2, in, out).status != kestrune::DecodeStatus::Ok) return false;
    benchmark::DoNotOptimize(kestrune::Adler32(kestrune::kAdler32Start, in));
    benchmark::DoNotOptimize(
        kestrune::Adler32(kestrune::kAdler32Start, kestrune::ByteView(out.data(), out.size())));
    return true;
  };
  Case c;
  c.decode = [=] {
    std::vector<std::uint8_t> out;
    return decode(out) ? out.size() : 0;
  };
  c.unpack = [=] {
    std::vector<std::uint8_t> out;
    if (!decode(out)) return std::size_t{0};
    const kestrune::UnpackResult r =
        kestrune::UnpackPe(kestrune::ByteView(std::string_view(*file)), *image, pe, std::move(out),
                           kestrune::kDefaultMaxUnpacked);
    return r.bytes ? r.bytes->size() : 0;
  };
  return c;
}

const bool kRegistered = [] {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(KESTRUNE_TEST_DATA) / "upx-pe";
  for (const char* name : {"upx423-tally-x64.exe", "upx423-resdemo-x86.exe", "upx423-kmath-x86.dll",
                           "upx423-tally-x64-ovl-lzma.exe", "upx304-reloc16-x86.exe"}) {
    benchmark::RegisterBenchmark((std::string("UnpackPe/") + name).c_str(), UnpackVsDecode,
                                 SampleCase(data / name))
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("UnpackPe/large-47MiB-nrv2b", UnpackVsDecode,
                               LargeCase(data / "upx423-tally-x64.exe"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
