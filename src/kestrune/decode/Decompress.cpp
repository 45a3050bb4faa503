/*
 * Routes a stream to its decoder by method code: NRV codes index a table of family and bit-buffer
 * width, LZMA has its own decoder, and other codes return Unsupported with the output untouched.
 */
#include "kestrune/decode/Decompress.h"

#include "kestrune/decode/LzmaDecode.h"
#include "kestrune/decode/NrvDecode.h"

namespace kestrune {

namespace {

struct NrvMethod {
  NrvFamily family;
  unsigned width;
};

// Methods 2..10 in order: each family with its 32-, 8- and 16-bit buffers.
constexpr std::uint8_t kFirstNrvMethod = kMethodNrv2b32;
constexpr NrvMethod kNrvMethods[] = {
    {NrvFamily::B, 32}, {NrvFamily::B, 8}, {NrvFamily::B, 16},
    {NrvFamily::D, 32}, {NrvFamily::D, 8}, {NrvFamily::D, 16},
    {NrvFamily::E, 32}, {NrvFamily::E, 8}, {NrvFamily::E, 16},
};
constexpr std::uint8_t kLastNrvMethod = kFirstNrvMethod + std::size(kNrvMethods) - 1;
// Catches a row added or dropped, but not two rows swapped.
static_assert(kLastNrvMethod == kMethodNrv2e16);

}  // namespace

DecodeResult Decompress(std::uint8_t method, ByteView in, std::span<std::uint8_t> out) {
  if (method >= kFirstNrvMethod && method <= kLastNrvMethod) {
    // Method 6 gives row 6 - 2 = 4: family D, 8-bit buffer.
    const NrvMethod& nrv = kNrvMethods[method - kFirstNrvMethod];
    return DecodeNrv(nrv.family, nrv.width, in, out);
  }
  if (method == kMethodLzma) return DecodeLzma(in, out);
  return {DecodeStatus::Unsupported, "unknown method " + std::to_string(method)};
}

}  // namespace kestrune
