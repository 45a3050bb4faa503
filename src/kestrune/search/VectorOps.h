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
// Code between BEGIN and END is compiled for AVX2, or for AVX-512: GCC by
// its target pragma, clang by the same target attribute on every function
// in between (clang knows no GCC target pragma).
#if defined(__clang__)
// A _Pragma takes one string literal, which clang-format would split.
// clang-format off
#define KESTRUNE_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define KESTRUNE_AVX2_END _Pragma("clang attribute pop")
#define KESTRUNE_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vbmi\"))), apply_to = function)")
#define KESTRUNE_AVX512_END _Pragma("clang attribute pop")
// clang-format on
#else
#define KESTRUNE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KESTRUNE_AVX2_END _Pragma("GCC pop_options")
// GCC 12's own AVX-512 header starts some results from a deliberately
// undefined vector, which its warnings take for an uninitialised one.
#define KESTRUNE_AVX512_BEGIN                                                              \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx512vbmi\")")       \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
          _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KESTRUNE_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif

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
// Narrows the needles each position may hold (keep0 for needles 0 to 7,
// bit i for needle i; keep1 for needles 8 to 15) to those that allow the
// byte at one slot, by the look-up tables of both its nibbles.
class SlotFilter {
 public:
  SlotFilter() = default;
  template <typename Tables>
  explicit SlotFilter(const std::array<Tables, 2>& halves) {
    for (std::size_t half = 0; half < 2; ++half) {
      low_[half] = Broadcast(halves[half].lowNibble);
      high_[half] = Broadcast(halves[half].highNibble);
    }
  }
  void Narrow(Vec x, Vec& keep0, Vec& keep1) const {
    const Vec nibble = _mm256_set1_epi8(0x0F);
    const Vec low = _mm256_and_si256(x, nibble);
    const Vec high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    keep0 = _mm256_and_si256(keep0, Look(0, low, high));
    keep1 = _mm256_and_si256(keep1, Look(1, low, high));
  }
  // The same for needles 0 to 7 alone, and for 8 to 15 alone.
  void Narrow(Vec x, Vec& keep0) const { NarrowHalf(0, x, keep0); }
  void NarrowSecond(Vec x, Vec& keep1) const { NarrowHalf(1, x, keep1); }

 private:
  static Vec Broadcast(const std::array<std::uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
  }
  void NarrowHalf(std::size_t half, Vec x, Vec& keep) const {
    const Vec nibble = _mm256_set1_epi8(0x0F);
    keep = _mm256_and_si256(keep, Look(half, _mm256_and_si256(x, nibble),
                                       _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
  }
  Vec Look(std::size_t half, Vec low, Vec high) const {
    return _mm256_and_si256(_mm256_shuffle_epi8(low_[half], low),
                            _mm256_shuffle_epi8(high_[half], high));
  }
  Vec low_[2];
  Vec high_[2];
};
using PairFilter = SlotFilter;  // the pair's bytes are judged as the others

// Whether some needle is left at some position.
inline bool Any(Vec keep) {
  return !_mm256_testz_si256(keep, keep);
}
// The positions some needle is left at.
inline LaneBits Held(Vec keep0, Vec keep1) {
  const Vec none = _mm256_cmpeq_epi8(_mm256_or_si256(keep0, keep1), _mm256_setzero_si256());
  return ~static_cast<LaneBits>(_mm256_movemask_epi8(none));
}
inline void Store(std::uint8_t* at, Vec v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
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
// As wide32's, by one permute of the byte's low 6 bits per half.
class SlotFilter {
 public:
  SlotFilter() = default;
  template <typename Tables>
  explicit SlotFilter(const std::array<Tables, 2>& halves) {
    for (std::size_t half = 0; half < 2; ++half) {
      table_[half] = _mm512_loadu_si512(halves[half].low6.data());
    }
  }
  void Narrow(Vec x, Vec& keep0, Vec& keep1) const {
    Narrow(x, keep0);
    NarrowSecond(x, keep1);
  }
  void Narrow(Vec x, Vec& keep0) const {
    keep0 = _mm512_and_si512(keep0, _mm512_permutexvar_epi8(x, table_[0]));
  }
  void NarrowSecond(Vec x, Vec& keep1) const {
    keep1 = _mm512_and_si512(keep1, _mm512_permutexvar_epi8(x, table_[1]));
  }

 private:
  Vec table_[2];
};
// The same by the low 7 bits, for the pair's bytes: they judge every block,
// and a random pair passes four times less often than by 6 bits.
class PairFilter {
 public:
  PairFilter() = default;
  template <typename Tables>
  explicit PairFilter(const std::array<Tables, 2>& halves) {
    for (std::size_t half = 0; half < 2; ++half) {
      low_[half] = _mm512_loadu_si512(halves[half].low7.data());
      high_[half] = _mm512_loadu_si512(halves[half].low7.data() + 64);
    }
  }
  void Narrow(Vec x, Vec& keep0, Vec& keep1) const {
    keep0 = _mm512_and_si512(keep0, _mm512_permutex2var_epi8(low_[0], x, high_[0]));
    keep1 = _mm512_and_si512(keep1, _mm512_permutex2var_epi8(low_[1], x, high_[1]));
  }

 private:
  Vec low_[2];
  Vec high_[2];
};

inline bool Any(Vec keep) {
  return _mm512_test_epi8_mask(keep, keep) != 0;
}
inline LaneBits Held(Vec keep0, Vec keep1) {
  const Vec either = _mm512_or_si512(keep0, keep1);
  return _mm512_test_epi8_mask(either, either);
}
inline void Store(std::uint8_t* at, Vec v) {
  _mm512_storeu_si512(at, v);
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
