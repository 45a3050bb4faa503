#include "kestrune/decode/Adler32.h"

#include <cstddef>

namespace kestrune {
namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums fit in 32 bits before the modulus must be taken.
constexpr std::size_t kRun = 5552;

}  // namespace

std::uint32_t Adler32(std::uint32_t adler, ByteView bytes) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left != 0) {
    std::size_t run = left < kRun ? left : kRun;
    left -= run;
    // Eight bytes a step: b gains a before each byte, so one step adds 8·a
    // plus the bytes weighted 8, 7, ... 1.
    for (; run >= 8; run -= 8, p += 8) {
      b += 8 * a + 8u * p[0] + 7u * p[1] + 6u * p[2] + 5u * p[3] + 4u * p[4] + 3u * p[5] +
           2u * p[6] + p[7];
      a += std::uint32_t{p[0]} + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7];
    }
    for (; run != 0; --run) {
      a += *p++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

}  // namespace kestrune
