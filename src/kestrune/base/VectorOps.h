#pragma once

// The vector operations the searches of ByteSearch.cpp are written in, one
// namespace per width: wide16 (SSE2), wide32 (AVX2) and wide64 (AVX-512),
// the last two compiled for their instruction sets whatever the build's,
// and used only where the processor has them. In each, Vec holds kWidth
// bytes; Lanes says which of the kWidth positions hold; LaneBits is the same
// as one bit per position. Included by ByteSearch.cpp alone.

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUNE_SSE2 1
#endif
// Not for Windows: GCC there keeps the stack aligned to 16 bytes only, and
// spills of 32- and 64-byte vectors would fault.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define KESTRUNE_WIDE 1
#endif

namespace kestrune {

#ifdef KESTRUNE_SSE2
namespace wide16 {

using Vec = __m128i;
using Lanes = __m128i;  // a lane of all ones where a position holds
using LaneBits = std::uint32_t;
constexpr std::size_t kWidth = 16;

inline Vec Splat(std::uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
inline Vec Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline Vec Or(Vec a, Vec b) {
  return _mm_or_si128(a, b);
}
inline Vec Sub(Vec a, Vec b) {
  return _mm_sub_epi8(a, b);
}
inline Lanes Equal(Vec a, Vec b) {
  return _mm_cmpeq_epi8(a, b);
}
inline Lanes AtMost(Vec a, Vec b) {
  return _mm_cmpeq_epi8(_mm_max_epu8(a, b), b);
}
inline Lanes Both(Lanes a, Lanes b) {
  return _mm_and_si128(a, b);
}
inline bool NoLane(Lanes lanes) {
  return _mm_movemask_epi8(lanes) == 0;
}
inline LaneBits Bits(Lanes lanes) {
  return static_cast<LaneBits>(_mm_movemask_epi8(lanes));
}

}  // namespace wide16
#endif

#ifdef KESTRUNE_WIDE
// Code between BEGIN and END is compiled for AVX2, or for AVX-512.
#define KESTRUNE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KESTRUNE_AVX2_END _Pragma("GCC pop_options")
// GCC 12's own AVX-512 header starts some results from a deliberately
// undefined vector, which its warnings take for an uninitialised one.
#define KESTRUNE_AVX512_BEGIN                                                              \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw\")")                  \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
          _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KESTRUNE_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")

KESTRUNE_AVX2_BEGIN
namespace wide32 {

using Vec = __m256i;
using Lanes = __m256i;  // a lane of all ones where a position holds
using LaneBits = std::uint32_t;
constexpr std::size_t kWidth = 32;

inline Vec Splat(std::uint8_t byte) {
  return _mm256_set1_epi8(static_cast<char>(byte));
}
inline Vec Load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
inline Vec Table(const std::array<std::uint8_t, 16>& bytes) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}
inline Vec And(Vec a, Vec b) {
  return _mm256_and_si256(a, b);
}
inline Vec HighNibbles(Vec x) {
  return _mm256_srli_epi16(x, 4);
}
// The bytes of a 16-byte table (in every 16 bytes of the vector) at the
// indexes 0 to 15 of `index`.
inline Vec Look(Vec table, Vec index) {
  return _mm256_shuffle_epi8(table, index);
}
inline bool Empty(Vec v) {
  return _mm256_testz_si256(v, v);
}
inline std::uint32_t OrOfBytePairs(Vec both) {
  __m128i x = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
  x = _mm_or_si128(x, _mm_srli_si128(x, 8));
  x = _mm_or_si128(x, _mm_srli_si128(x, 4));
  x = _mm_or_si128(x, _mm_srli_si128(x, 2));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x)) & 0xFFFF;
}
// The needles some position holds, bit i for needle i, from the two halves
// of needle bits: bit i % 8 of keep0 for i < 8, of keep1 for the others.
inline std::uint32_t Held(Vec keep0, Vec keep1) {
  return OrOfBytePairs(
      _mm256_or_si256(_mm256_unpacklo_epi8(keep0, keep1), _mm256_unpackhi_epi8(keep0, keep1)));
}
// The positions whose byte of `keep` has `bit`.
inline Lanes WithBit(Vec keep, Vec bit) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(keep, bit), bit);
}
inline Lanes Both(Lanes a, Lanes b) {
  return _mm256_and_si256(a, b);
}
inline bool NoLane(Lanes lanes) {
  return _mm256_testz_si256(lanes, lanes);
}
inline LaneBits Bits(Lanes lanes) {
  return static_cast<LaneBits>(_mm256_movemask_epi8(lanes));
}

inline Vec Or(Vec a, Vec b) {
  return _mm256_or_si256(a, b);
}
inline Vec Sub(Vec a, Vec b) {
  return _mm256_sub_epi8(a, b);
}
inline Lanes Equal(Vec a, Vec b) {
  return _mm256_cmpeq_epi8(a, b);
}
inline Lanes AtMost(Vec a, Vec b) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), b);
}
// Whether the 32 bytes from `at` hold `needle` where `mask` has a bit.
inline bool Whole(const std::uint8_t* at, __m256i needle, std::uint32_t mask) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, needle))) &
          mask) == mask;
}

}  // namespace wide32
KESTRUNE_AVX2_END

KESTRUNE_AVX512_BEGIN
namespace wide64 {

using Vec = __m512i;
using Lanes = __mmask64;
using LaneBits = std::uint64_t;
constexpr std::size_t kWidth = 64;

inline Vec Splat(std::uint8_t byte) {
  return _mm512_set1_epi8(static_cast<char>(byte));
}
inline Vec Load(const std::uint8_t* at) {
  return _mm512_loadu_si512(at);
}
inline Vec Table(const std::array<std::uint8_t, 16>& bytes) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}
inline Vec And(Vec a, Vec b) {
  return _mm512_and_si512(a, b);
}
inline Vec HighNibbles(Vec x) {
  return _mm512_srli_epi16(x, 4);
}
inline Vec Look(Vec table, Vec index) {
  return _mm512_shuffle_epi8(table, index);
}
inline bool Empty(Vec v) {
  return _mm512_test_epi8_mask(v, v) == 0;
}
inline std::uint32_t Held(Vec keep0, Vec keep1) {
  const __m512i both =
      _mm512_or_si512(_mm512_unpacklo_epi8(keep0, keep1), _mm512_unpackhi_epi8(keep0, keep1));
  return wide32::OrOfBytePairs(
      _mm256_or_si256(_mm512_castsi512_si256(both), _mm512_extracti64x4_epi64(both, 1)));
}
inline Lanes WithBit(Vec keep, Vec bit) {
  return _mm512_test_epi8_mask(keep, bit);
}
inline Lanes Both(Lanes a, Lanes b) {
  return a & b;
}
inline bool NoLane(Lanes lanes) {
  return lanes == 0;
}
inline LaneBits Bits(Lanes lanes) {
  return lanes;
}

inline Vec Or(Vec a, Vec b) {
  return _mm512_or_si512(a, b);
}
inline Vec Sub(Vec a, Vec b) {
  return _mm512_sub_epi8(a, b);
}
inline Lanes Equal(Vec a, Vec b) {
  return _mm512_cmpeq_epi8_mask(a, b);
}
inline Lanes AtMost(Vec a, Vec b) {
  return _mm512_cmple_epu8_mask(a, b);
}

using wide32::Whole;

}  // namespace wide64
KESTRUNE_AVX512_END
#endif

}  // namespace kestrune
