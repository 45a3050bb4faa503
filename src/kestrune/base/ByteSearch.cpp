#include "kestrune/base/ByteSearch.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUNE_SSE2 1
#endif

namespace kestrune {

std::size_t FindLastByte(ByteView text, std::size_t from, std::size_t to, std::uint8_t byte) {
  if (to > text.size()) to = text.size();
  const std::uint8_t* data = text.data();
  std::size_t at = to;
#ifdef KESTRUNE_SSE2
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  while (at >= from + 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    if (mask != 0) return at - 16 + (31 - static_cast<std::size_t>(__builtin_clz(mask)));
    at -= 16;
  }
#endif
  while (at > from) {
    --at;
    if (data[at] == byte) return at;
  }
  return kNotFound;
}

void MultiNeedleSearch::Add(std::string_view needle, std::size_t anchor) {
  Needle& n = needles_[count_++];
  n.bytes = needle;
  n.anchor = anchor;
  const std::array<std::uint8_t, 2> pair = {static_cast<std::uint8_t>(needle[anchor]),
                                            static_cast<std::uint8_t>(needle[anchor + 1])};
  n.pair = pairCount_;
  for (std::size_t i = 0; i < pairCount_; ++i) {
    if (pairs_[i] == pair) n.pair = i;
  }
  if (n.pair == pairCount_) pairs_[pairCount_++] = pair;
}

bool MultiNeedleSearch::ScanRange(ByteView text, std::size_t begin, std::size_t end,
                                  std::uint32_t& wanted,
                                  std::array<std::size_t, kMaxNeedles>& found) const {
  const std::uint8_t* data = text.data();
  const std::size_t size = text.size();
  // The pairs some wanted needle is anchored on.
  std::uint32_t livePairs = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (wanted >> i & 1) livePairs |= 1u << needles_[i].pair;
  }
  // Checks the needles anchored on pair `pair` whose anchor stands at `at`.
  const auto check = [&](std::size_t at, std::size_t pair) {
    bool pairStillWanted = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const Needle& n = needles_[i];
      if (!(wanted >> i & 1) || n.pair != pair) continue;
      const std::size_t start = at - n.anchor;
      if (at >= n.anchor && n.bytes.size() <= size - start &&
          std::memcmp(data + start, n.bytes.data(), n.bytes.size()) == 0) {
        found[i] = start;
        wanted &= ~(1u << i);
      } else {
        pairStillWanted = true;
      }
    }
    if (!pairStillWanted) livePairs &= ~(1u << pair);
  };
  std::size_t at = begin;
#ifdef KESTRUNE_SSE2
  // 16 anchor positions at a time, while the pair's second byte is in the file.
  while (at + 17 <= size && at + 16 <= end && livePairs != 0) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    unsigned any = 0;
    std::array<unsigned, kMaxNeedles> masks{};
    for (std::size_t p = 0; p < pairCount_; ++p) {
      if (!(livePairs >> p & 1)) continue;
      const __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(pairs_[p][0]))),
                        _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(pairs_[p][1]))));
      masks[p] = static_cast<unsigned>(_mm_movemask_epi8(hit));
      any |= masks[p];
    }
    // Hits in position order, so each needle keeps its first occurrence.
    while (any != 0) {
      const std::size_t bit = static_cast<std::size_t>(__builtin_ctz(any));
      any &= any - 1;
      for (std::size_t p = 0; p < pairCount_; ++p) {
        if ((masks[p] >> bit & 1) && (livePairs >> p & 1)) check(at + bit, p);
      }
    }
    at += 16;
  }
#endif
  for (; at < end && at + 1 < size && livePairs != 0; ++at) {
    for (std::size_t p = 0; p < pairCount_; ++p) {
      if ((livePairs >> p & 1) && data[at] == pairs_[p][0] && data[at + 1] == pairs_[p][1]) {
        check(at, p);
      }
    }
  }
  return wanted != 0 && livePairs != 0;
}

}  // namespace kestrune
