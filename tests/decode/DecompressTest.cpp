// The decoders on streams built in code: every family and bit buffer width
// round trips, and each kind of damage is a result, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/NrvEncoder.h"
#include "decode/SampleFiles.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {
namespace {

using test::Nrv;
using test::NrvCompress;
using test::NrvWriter;
using test::Text;

struct NrvMethodCase {
  std::uint8_t method;
  Nrv family;
  unsigned width;
};

constexpr NrvMethodCase kNrvMethods[] = {
    {2, Nrv::B, 32}, {3, Nrv::B, 8},  {4, Nrv::B, 16}, {5, Nrv::D, 32},  {6, Nrv::D, 8},
    {7, Nrv::D, 16}, {8, Nrv::E, 32}, {9, Nrv::E, 8},  {10, Nrv::E, 16},
};

// Text with repeats near and far (past 0x500 and 0xD00) and runs that
// overlap their own copy.
std::string SampleText() {
  static const char* const kWords[] = {"packer ", "loader ", "block ",   "stream ",
                                       "entry ",  "header ", "section ", "offset "};
  std::string text;
  std::uint32_t state = 7;
  while (text.size() < 0x3000) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 8];
    if ((state >> 8) % 16 == 0) text.append(40, static_cast<char>('a' + (state >> 20) % 26));
    if ((state >> 4) % 32 == 0) text += std::to_string(state);
  }
  return text;
}

DecodeResult Unpack(std::uint8_t method, const std::string& in, std::vector<std::uint8_t>& out) {
  return Decompress(method, ByteView(in), out);
}

TEST(Decompress, KnowsMethodsTwoToTenAndFourteen) {
  for (int method = 0; method < 256; ++method) {
    const bool known = (method >= 2 && method <= 10) || method == 14;
    EXPECT_EQ(IsKnownMethod(static_cast<std::uint8_t>(method)), known) << method;
  }
  std::vector<std::uint8_t> out(4);
  const DecodeResult result = Unpack(12, "abcd", out);
  EXPECT_EQ(result.status, DecodeStatus::Unsupported);
  EXPECT_EQ(result.reason, "unknown method 12");
}

TEST(Decompress, EveryNrvMethodRoundTrips) {
  const std::string text = SampleText();
  for (const NrvMethodCase& c : kNrvMethods) {
    SCOPED_TRACE(static_cast<int>(c.method));
    const std::string packed = NrvCompress(c.family, c.width, text);
    ASSERT_LT(packed.size(), text.size() / 2);  // the matches were used
    std::vector<std::uint8_t> out(text.size());
    const DecodeResult result = Unpack(c.method, packed, out);
    EXPECT_EQ(result.status, DecodeStatus::Ok) << result.reason;
    EXPECT_TRUE(result.reason.empty());
    EXPECT_EQ(Text(out), text);
  }
}

TEST(Decompress, AnEmptyOutputIsTheStopCodeAlone) {
  for (const NrvMethodCase& c : kNrvMethods) {
    std::vector<std::uint8_t> out;
    const std::string packed = NrvWriter(c.family, c.width).End();
    EXPECT_EQ(Unpack(c.method, packed, out).status, DecodeStatus::Ok) << static_cast<int>(c.method);
  }
}

// Damage of every kind, for every method: each gives Damaged with its reason.
TEST(Decompress, DamagedNrvStreamsAreResults) {
  const std::string text = SampleText();
  for (const NrvMethodCase& c : kNrvMethods) {
    SCOPED_TRACE(static_cast<int>(c.method));
    const std::string packed = NrvCompress(c.family, c.width, text);

    NrvWriter before(c.family, c.width);
    before.Literal('a');
    before.Literal('b');
    before.Match(3, 4);  // one byte before the output's start
    NrvWriter past(c.family, c.width);
    past.Literal('a');
    past.Literal('b');
    past.Match(2, 20);  // 22 bytes into an output of 10

    std::string flipped = packed;
    flipped[c.width / 8 - 1] = static_cast<char>(flipped[c.width / 8 - 1] ^ 0x80);

    struct Damage {
      const char* name;
      std::string in;
      std::size_t outSize;
      const char* reason;
    };
    const std::vector<Damage> damages = {
        {"truncated", packed.substr(0, packed.size() - 1), text.size(), "input runs out"},
        {"cut in half", packed.substr(0, packed.size() / 2), text.size(), "input runs out"},
        // The first bit says literal; flipped, a match comes before any output.
        {"first bit flipped", flipped, text.size(), "offset before the start"},
        {"offset before the start", before.End(), 6, "offset before the start"},
        {"length past the end", past.End(), 10, "output overflows"},
        {"input left over", packed + std::string(1, '\0'), text.size(), "input left over"},
        {"output too small", packed, text.size() - 1, "output overflows"},
        {"output too large", packed, text.size() + 1, "output falls short"},
        {"empty input", "", text.size(), "input runs out"},
    };
    for (const Damage& damage : damages) {
      std::vector<std::uint8_t> out(damage.outSize);
      const DecodeResult result = Unpack(c.method, damage.in, out);
      EXPECT_EQ(result.status, DecodeStatus::Damaged) << damage.name;
      EXPECT_EQ(result.reason, damage.reason) << damage.name;
    }
  }
}

// Every cut and every single inverted byte of a stream: a result each time
// (an inverted literal may well decode), with a reason whenever not Ok.
TEST(Decompress, EveryCutAndByteFlipEndsCleanly) {
  const std::string text = SampleText().substr(0, 0x900);
  for (const NrvMethodCase& c : kNrvMethods) {
    const std::string packed = NrvCompress(c.family, c.width, text);
    std::vector<std::uint8_t> out(text.size());
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
      ASSERT_EQ(Unpack(c.method, packed.substr(0, cut), out).status, DecodeStatus::Damaged);
    }
    for (std::size_t at = 0; at < packed.size(); ++at) {
      std::string changed = packed;
      changed[at] = static_cast<char>(~changed[at]);
      const DecodeResult result = Unpack(c.method, changed, out);
      ASSERT_NE(result.status, DecodeStatus::Unsupported);
      ASSERT_EQ(result.reason.empty(), result.status == DecodeStatus::Ok);
    }
  }
}

TEST(Decompress, LongCodesAreDamagedNotOverflowed) {
  // All ones after a zero first bit: a code that never stops growing.
  for (const NrvMethodCase& c : kNrvMethods) {
    std::string in(64, '\xFF');
    in[c.width / 8 - 1] = 0x00;
    std::vector<std::uint8_t> out(16);
    const DecodeResult result = Unpack(c.method, in, out);
    EXPECT_EQ(result.status, DecodeStatus::Damaged) << static_cast<int>(c.method);
  }
}

}  // namespace
}  // namespace kestrune
