#include "kestrune/base/ByteSearch.h"

#include <algorithm>

#include "kestrune/base/PackHeaderMagic.h"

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

std::size_t FindMagic(ByteView text, std::size_t from, int prefix, MagicFilter* filter) {
  const std::uint8_t* data = text.data();
  const std::size_t size = text.size();
  // A magic the filter turns down is noted, and the scan goes on.
  const auto counts = [&](std::size_t magic) {
    if (!filter) return true;
    const std::size_t version = magic + kMagicLength;
    if (version < size && data[version] >= filter->lowest && data[version] <= filter->highest) {
      return true;
    }
    filter->lastRejected = magic;
    return false;
  };
  if (prefix >= 0 && from == 0) from = 1;  // a prefix byte needs a place
  if (from > size || size - from < kMagicLength) return kNotFound;
  const std::string_view view(reinterpret_cast<const char*>(data), size);
  const auto prefixed = [&](std::size_t magic) {
    return prefix < 0 || data[magic - 1] == static_cast<std::uint8_t>(prefix);
  };
  // at: the offset of the "x" of a candidate.
  std::size_t at = from + 2;
#ifdef KESTRUNE_SSE2
  const __m128i lowerX = _mm_set1_epi8('x');
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i prefixByte = _mm_set1_epi8(static_cast<char>(prefix));
  while (at + 17 <= size) {
    const __m128i x =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), caseBit);
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    __m128i candidates = _mm_and_si128(_mm_cmpeq_epi8(x, lowerX), _mm_cmpeq_epi8(next, bang));
    if (prefix >= 0) {
      // The prefix stands three bytes before the "x"; at >= 3 here.
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 3));
      candidates = _mm_and_si128(candidates, _mm_cmpeq_epi8(before, prefixByte));
    }
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(candidates));
    while (hits != 0) {
      const std::size_t magic = at + static_cast<std::size_t>(__builtin_ctz(hits)) - 2;
      hits &= hits - 1;
      if (IsMagicAt(view, magic) && counts(magic)) return magic;
    }
    at += 16;
  }
#endif
  for (; at + 1 < size; ++at) {
    if (data[at + 1] == '!' && IsMagicAt(view, at - 2) && prefixed(at - 2) && counts(at - 2)) {
      return at - 2;
    }
  }
  return kNotFound;
}

namespace {

struct PairList {
  std::array<std::array<std::uint8_t, 2>, MultiNeedleSearch::kMaxNeedles> pairs{};
  std::size_t count = 0;
#ifdef KESTRUNE_SSE2
  // Each pair's bytes in every lane, made once per list.
  __m128i firsts[MultiNeedleSearch::kMaxNeedles];
  __m128i seconds[MultiNeedleSearch::kMaxNeedles];
#endif
  void Add(const std::array<std::uint8_t, 2>& pair) {
#ifdef KESTRUNE_SSE2
    firsts[count] = _mm_set1_epi8(static_cast<char>(pair[0]));
    seconds[count] = _mm_set1_epi8(static_cast<char>(pair[1]));
#endif
    pairs[count++] = pair;
  }
};

// Where pairs of the list stand: bit i of mask for position at + i.
struct PairHits {
  std::size_t at = 0;
  std::uint32_t mask = 0;  // 0: none before the limit
  std::size_t width = 1;   // the positions the mask covers
};

PairHits NextPairHitsPlain(const std::uint8_t* data, std::size_t at, std::size_t limit,
                           const PairList& list) {
  for (; at < limit; ++at) {
    for (std::size_t p = 0; p < list.count; ++p) {
      if (data[at] == list.pairs[p][0] && data[at + 1] == list.pairs[p][1]) return {at, 1, 1};
    }
  }
  return {limit, 0, 1};
}

// The first block of positions in [at, limit) where a pair of the list
// stands; the pair's second byte (position + 1) must be readable.
PairHits NextPairHits(const std::uint8_t* data, std::size_t at, std::size_t limit,
                      const PairList& list) {
#ifdef KESTRUNE_SSE2
  // 16 positions at a time: one combined test per block.
  const std::size_t count = list.count;
  for (; at + 16 <= limit; at += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    __m128i hits = _mm_setzero_si128();
    for (std::size_t p = 0; p < count; ++p) {
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(first, list.firsts[p]),
                                              _mm_cmpeq_epi8(second, list.seconds[p])));
    }
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
    if (mask != 0) return {at, mask, 16};
  }
#endif
  return NextPairHitsPlain(data, at, limit, list);
}

}  // namespace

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
  if (n.pair == pairCount_) {
    pairs_[pairCount_++] = pair;
    pairByBytes_[PairKey(pair[0], pair[1])] = static_cast<std::uint8_t>(pairCount_);
  }
  pairNeedles_[n.pair] |= 1u << (count_ - 1);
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
  // Checks the wanted needles anchored on pair `pair` at `at`.
  const auto check = [&](std::size_t at, std::size_t pair) {
    for (std::uint32_t left = pairNeedles_[pair] & wanted; left != 0; left &= left - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(left));
      const Needle& n = needles_[i];
      if (at < n.anchor) continue;
      const std::size_t start = at - n.anchor;
      if (n.bytes.size() > size - start) continue;
      std::size_t k = 0;
      while (k < n.bytes.size() && data[start + k] == static_cast<std::uint8_t>(n.bytes[k])) ++k;
      if (k < n.bytes.size()) continue;
      found[i] = start;
      wanted &= ~(1u << i);
    }
    if ((pairNeedles_[pair] & wanted) == 0) livePairs &= ~(1u << pair);
  };
  // The live pairs as a list, remade when a pair is no longer wanted.
  PairList list;
  const auto makeList = [&] {
    list.count = 0;
    for (std::size_t p = 0; p < pairCount_; ++p) {
      if (livePairs >> p & 1) list.Add(pairs_[p]);
    }
  };
  makeList();
  // A pair's second byte must lie in the file.
  const std::size_t limit = std::min(end, size - 1);
  for (std::size_t at = begin; livePairs != 0 && at < limit;) {
    const PairHits hits = NextPairHits(data, at, limit, list);
    if (hits.mask == 0) break;
    const std::uint32_t before = livePairs;
    // In position order, so each needle keeps its first occurrence.
    for (std::uint32_t mask = hits.mask; mask != 0; mask &= mask - 1) {
      const std::size_t hit = hits.at + static_cast<std::size_t>(__builtin_ctz(mask));
      // One look-up per hit, however many pairs: hostile files hit often.
      const std::size_t pair = pairByBytes_[PairKey(data[hit], data[hit + 1])];
      if (pair != 0 && (livePairs >> (pair - 1) & 1)) check(hit, pair - 1);
    }
    if (livePairs != before) makeList();
    at = hits.at + hits.width;
  }
  return wanted != 0 && livePairs != 0;
}

}  // namespace kestrune
