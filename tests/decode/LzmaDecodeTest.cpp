// The LZMA decoders on every LZMA block of the packed samples and on damaged
// copies of one. The LZMA SDK's decoder is in every build; where liblzma's is
// too (not the Windows build), both decode every stream and must give the
// same result: the same status, the same reason, the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "decode/SampleBlocks.h"
#include "decode/SampleFiles.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/LzmaDecode.h"

#ifdef KESTRUNE_HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace kestrune {
namespace {

using test::Text;
namespace fs = std::filesystem;
using test::Block;

using test::kElfData;
using test::kPeData;

struct Decoded {
  DecodeResult result;
  std::vector<std::uint8_t> out;
};

// The SDK decoder's result on one stream, after checking liblzma's against it
// where the build has liblzma, and Decompress's (whichever the build uses).
Decoded Decode(const std::string& in, std::size_t outSize) {
  std::vector<std::uint8_t> out(outSize);
  const DecodeResult result = DecodeLzmaWithSdk(ByteView(in), out);
#ifdef KESTRUNE_HAVE_LIBLZMA
  std::vector<std::uint8_t> liblzmaOut(outSize);
  const DecodeResult liblzma = DecodeLzmaWithLiblzma(ByteView(in), liblzmaOut);
  EXPECT_EQ(result.status, liblzma.status)
      << "LzmaDec: " << result.reason << "; liblzma: " << liblzma.reason;
  EXPECT_EQ(result.reason, liblzma.reason);
  if (result.status == DecodeStatus::Ok && liblzma.status == DecodeStatus::Ok) {
    EXPECT_EQ(out, liblzmaOut);
  }
#endif
  std::vector<std::uint8_t> chosenOut(outSize);
  EXPECT_EQ(Decompress(kMethodLzma, ByteView(in), chosenOut).reason, result.reason);
  return {result, std::move(out)};
}

struct Sample {
  fs::path path;
  bool pe;
};

// Every intact sample the manifests list as packed with LZMA.
std::vector<Sample> LzmaSamples() {
  std::vector<Sample> samples;
  for (const auto& [folder, pe] : {std::pair{kElfData, false}, std::pair{kPeData, true}}) {
    for (const test::ManifestEntry& entry : test::ReadManifest(folder / "manifest.json")) {
      if (entry.Number("method") == kMethodLzma && !entry.Has("\"tampered\": {")) {
        samples.push_back({folder / entry.file, pe});
      }
    }
  }
  return samples;
}

std::vector<Block> SampleBlocks(const Sample& sample) {
  const std::string file = test::ReadFile(sample.path);
  return sample.pe ? test::PeStream(file) : test::ElfBlocks(file);
}

TEST(LzmaDecode, EveryLzmaBlockOfTheSamplesDecodes) {
  const std::vector<Sample> samples = LzmaSamples();
  EXPECT_GE(samples.size(), 5u);
  std::size_t twins = 0;
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.path.filename().string());
    const std::vector<Block> blocks = SampleBlocks(sample);
    ASSERT_FALSE(blocks.empty());
    std::string output;
    for (const Block& block : blocks) {
      ASSERT_EQ(block.method, kMethodLzma);
      const Decoded decoded = Decode(block.packed, block.unpacked);
      EXPECT_EQ(decoded.result.status, DecodeStatus::Ok) << decoded.result.reason;
      output += Text(decoded.out);
      // One byte more than the block holds. The stream has no end of its
      // own: where the next symbol needs no more input and leaves the range
      // coder clean, it decodes; elsewhere the input runs out. The decoders
      // must agree which.
      Decode(block.packed, block.unpacked + 1);
    }
    // The same program packed with NRV, where the samples hold it: its
    // blocks, decoded by the NRV decoders, give the same bytes.
    const std::string name = sample.path.filename().string();
    const fs::path nrvTwin = sample.path.parent_path() / name.substr(0, name.size() - 5);
    if (name.ends_with("-lzma") && fs::exists(nrvTwin)) {
      ++twins;
      std::string nrvOutput;
      for (const Block& block : SampleBlocks({nrvTwin, sample.pe})) {
        std::vector<std::uint8_t> out(block.unpacked);
        ASSERT_EQ(Decompress(block.method, ByteView(block.packed), out).status, DecodeStatus::Ok);
        nrvOutput += Text(out);
      }
      EXPECT_EQ(output, nrvOutput);
    }
  }
  EXPECT_GE(twins, 3u);
}

// The largest LZMA block of the 64-bit Linux sample.
Block BaseBlock() {
  Block largest;
  for (const Block& block : test::ElfBlocks(test::ReadFile(kElfData / "small-amd64-upx423-lzma"))) {
    if (block.packed.size() > largest.packed.size()) largest = block;
  }
  return largest;
}

TEST(LzmaDecode, DamagedStreamsAreResultsAlike) {
  const Block base = BaseBlock();
  ASSERT_GT(base.packed.size(), 64u);
  const Decoded intact = Decode(base.packed, base.unpacked);
  ASSERT_EQ(intact.result.status, DecodeStatus::Ok) << intact.result.reason;

  struct Damage {
    std::string name;
    std::string in;
    std::size_t outSize;
    const char* reason;  // nullptr: any damage
  };
  std::vector<Damage> damages = {
      {"one zero byte more", base.packed + std::string(1, '\0'), base.unpacked, "input left over"},
      {"one 0xFF byte more", base.packed + "\xFF", base.unpacked, "input left over"},
      {"4 KiB more", base.packed + std::string(4096, 'x'), base.unpacked, "input left over"},
      {"output one byte short", base.packed, base.unpacked - 1, nullptr},
      {"output one byte longer", base.packed, base.unpacked + 1, nullptr},
      {"output twice as long", base.packed, 2 * base.unpacked, nullptr},
      {"no output", base.packed, 0, nullptr},
      {"one byte of output", base.packed, 1, nullptr},
      {"no input", "", base.unpacked, "bad LZMA properties"},
      {"properties alone", base.packed.substr(0, 2), base.unpacked, "input runs out"},
      {"range coder cut", base.packed.substr(0, 6), base.unpacked, "input runs out"},
      {"range coder's first byte not zero",
       base.packed.substr(0, 2) + "\x01" + base.packed.substr(3), base.unpacked,
       "damaged LZMA data"},
      {"range coder cut after a first byte not zero", base.packed.substr(0, 2) + "\x01\x00",
       base.unpacked, "damaged LZMA data"},
  };
  // Cut after every byte: the stream runs out of input, or of its properties.
  for (std::size_t size = 0; size < base.packed.size(); ++size) {
    damages.push_back({"cut to " + std::to_string(size), base.packed.substr(0, size), base.unpacked,
                       size < kLzmaPropertyBytes ? "bad LZMA properties" : "input runs out"});
  }
  // Each byte after the properties with one bit flipped, the bit moving on
  // from byte to byte.
  for (std::size_t at = kLzmaPropertyBytes; at < base.packed.size(); ++at) {
    std::string flipped = base.packed;
    flipped[at] = static_cast<char>(flipped[at] ^ (1u << (at % 8)));
    damages.push_back({"bit " + std::to_string(at % 8) + " of byte " + std::to_string(at), flipped,
                       base.unpacked, nullptr});
  }
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const Decoded decoded = Decode(damage.in, damage.outSize);
    if (damage.reason != nullptr) {
      EXPECT_EQ(decoded.result.status, DecodeStatus::Damaged);
      EXPECT_EQ(decoded.result.reason, damage.reason);
    } else {
      // A changed stream that still decodes cannot give the same bytes.
      EXPECT_TRUE(decoded.result.status == DecodeStatus::Damaged || decoded.out != intact.out);
      EXPECT_EQ(decoded.result.status == DecodeStatus::Damaged, !decoded.result.reason.empty());
    }
  }
}

TEST(LzmaDecode, EveryPairOfPropertyBytesIsCheckedAlike) {
  const Block base = BaseBlock();
  ASSERT_GT(base.packed.size(), kLzmaPropertyBytes);
  // Bad properties end the decoding before the stream is read: its first
  // bytes and a small output do for those.
  const std::string start = base.packed.substr(0, 16);
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned pb = first & 7, lp = second >> 4, lc = second & 15;
      // pb up to 4, lc + lp up to 4 (the format allows lc up to 8, but
      // liblzma takes no more), and the first byte's lc + lp the second's.
      const bool valid = pb <= 4 && lc + lp <= 4 && (first >> 3) == lc + lp;
      std::string in = valid ? base.packed : start;
      in[0] = static_cast<char>(first);
      in[1] = static_cast<char>(second);
      LzmaProperties properties;
      ASSERT_EQ(ReadLzmaProperties(ByteView(in), properties), valid) << first << " " << second;
      if (!valid) {
        EXPECT_EQ(Decode(in, 16).result.reason, "bad LZMA properties") << first << " " << second;
        continue;
      }
      SCOPED_TRACE(testing::Message() << "properties " << first << " " << second);
      EXPECT_EQ(properties.lc, lc);
      EXPECT_EQ(properties.lp, lp);
      EXPECT_EQ(properties.pb, pb);
      const Decoded decoded = Decode(in, base.unpacked);
      EXPECT_EQ(decoded.result.status == DecodeStatus::Ok, in == base.packed)
          << decoded.result.reason;
    }
  }
}

#ifdef KESTRUNE_HAVE_LIBLZMA

// Text with repeats near and far, as programs hold.
std::string ProgramText() {
  static const char* const kWords[] = {"packer ", "loader ", "block ",  "stream ",
                                       "entry ",  "header ", "offset ", "\x01\x02\x03\x04"};
  std::string text;
  std::uint32_t state = 11;
  while (text.size() < 0x4000) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 8];
    if ((state >> 8) % 16 == 0) text += std::to_string(state);
  }
  return text;
}

// liblzma's encoder: the packer's two property bytes, then raw LZMA1 data,
// with an end marker or without one (the size known).
std::string Encode(const std::string& data, unsigned lc, unsigned lp, unsigned pb, bool endMarker) {
  lzma_options_lzma options{};
  EXPECT_FALSE(lzma_lzma_preset(&options, 1));
  options.dict_size = 1u << 16;
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  options.ext_flags = 0;
  const lzma_filter filters[] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  out[0] = static_cast<char>(pb + 8 * (lc + lp));
  out[1] = static_cast<char>(16 * lp + lc);
  std::size_t used = kLzmaPropertyBytes;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr,
                                   reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size()),
            LZMA_OK);
  out.resize(used);
  return out;
}

TEST(LzmaDecode, EveryPropertyChoiceRoundTripsAndEndMarkersAreDamage) {
  const std::string data = ProgramText();
  for (unsigned pb = 0; pb <= 4; ++pb) {
    for (unsigned lc = 0; lc <= 4; ++lc) {
      for (unsigned lp = 0; lc + lp <= 4; ++lp) {
        SCOPED_TRACE(testing::Message() << "lc " << lc << " lp " << lp << " pb " << pb);
        const Decoded decoded = Decode(Encode(data, lc, lp, pb, false), data.size());
        EXPECT_EQ(decoded.result.status, DecodeStatus::Ok) << decoded.result.reason;
        EXPECT_EQ(Text(decoded.out), data);
        // The packer writes no end marker: one where the output ends, or
        // one before it, is damage.
        const std::string marked = Encode(data, lc, lp, pb, true);
        for (const std::size_t size : {data.size(), data.size() + 1, data.size() + 100}) {
          EXPECT_EQ(Decode(marked, size).result.status, DecodeStatus::Damaged) << size;
        }
      }
    }
  }
}

#endif

}  // namespace
}  // namespace kestrune
