#include "kestrune/decode/LzmaDecode.h"

#include <cstdint>

namespace kestrune {

namespace {

constexpr unsigned kMaxPb = 4;
// The format allows lc up to 8 and lp up to 4, but liblzma takes lc + lp up
// to 4 only; so does the SDK's decoder here, and both accept the same
// streams. It also bounds what each block costs before its first byte: 0x300
// probabilities for each of the 2^(lc + lp) literal contexts.
constexpr unsigned kMaxLcPlusLp = 4;

}  // namespace

// Byte 0: pb + 8 * (lc + lp); byte 1: 16 * lp + lc. The first byte repeats
// lc + lp, so the pair checks itself.
bool ReadLzmaProperties(ByteView in, LzmaProperties& properties) {
  if (in.size() < kLzmaPropertyBytes) return false;
  const std::uint8_t first = in.data()[0];
  const std::uint8_t second = in.data()[1];
  properties.pb = first & 7u;
  properties.lp = second >> 4;
  properties.lc = second & 15u;
  return properties.pb <= kMaxPb && properties.lc + properties.lp <= kMaxLcPlusLp &&
         (first >> 3) == properties.lc + properties.lp;
}

DecodeResult DecodeLzma(ByteView in, std::span<std::uint8_t> out) {
#ifdef KESTRUNE_HAVE_LIBLZMA
  return DecodeLzmaWithLiblzma(in, out);
#else
  return DecodeLzmaWithSdk(in, out);
#endif
}

}  // namespace kestrune
