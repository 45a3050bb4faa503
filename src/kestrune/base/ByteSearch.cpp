#include "kestrune/base/ByteSearch.h"

#include <algorithm>
#include <cstring>

#include "kestrune/base/PackHeaderMagic.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUNE_SSE2 1
#endif

namespace kestrune {

std::size_t FindLastPattern(ByteView text, std::size_t from, std::size_t to,
                            const BytePattern& pattern) {
  const std::size_t size = text.size();
  if (pattern.count == 0 || pattern.span > size) return kNotFound;
  // A start past this leaves part of the pattern outside the text.
  to = std::min(to, size - pattern.span + 1);
  const std::uint8_t* data = text.data();
  const auto matchesAt = [&](std::size_t start) {
    for (std::size_t i = 0; i < pattern.count; ++i) {
      const BytePattern::Byte& b = pattern.bytes[i];
      if ((data[start + b.offset] | b.ignore) != b.value) return false;
    }
    return true;
  };
  std::size_t at = to;  // the starts below `at` are still to be looked at
#ifdef KESTRUNE_SSE2
  const auto compare = [&](std::size_t i, std::size_t start) {
    const BytePattern::Byte& b = pattern.bytes[i];
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + b.offset));
    return _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(static_cast<char>(b.ignore))),
                          _mm_set1_epi8(static_cast<char>(b.value)));
  };
  // Every load stays inside the text: start + offset + 16 <= to - 1 + span.
  const std::size_t last = pattern.count - 1;
  while (at >= from + 16) {
    const std::size_t start = at - 16;
    // The first and last bytes judge a block; the others only where both stand.
    __m128i hits = _mm_and_si128(compare(0, start), compare(last, start));
    if (_mm_movemask_epi8(hits) != 0) {
      for (std::size_t i = 1; i < last; ++i) hits = _mm_and_si128(hits, compare(i, start));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return start + (31 - static_cast<std::size_t>(__builtin_clz(mask)));
    }
    at = start;
  }
#endif
  while (at > from) {
    --at;
    if (matchesAt(at)) return at;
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

#ifdef KESTRUNE_SSE2
__m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
__m128i Splat(std::uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
unsigned Mask(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#endif

// The pairs some wanted needle is anchored on, with their bytes in every lane.
struct PairList {
  std::array<std::array<std::uint8_t, 2>, MultiNeedleSearch::kMaxNeedles> pairs{};
  std::array<std::size_t, MultiNeedleSearch::kMaxNeedles> index{};  // the pair's own index
  std::size_t count = 0;
#ifdef KESTRUNE_SSE2
  __m128i firsts[MultiNeedleSearch::kMaxNeedles];
  __m128i seconds[MultiNeedleSearch::kMaxNeedles];
#endif
  void Add(const std::array<std::uint8_t, 2>& pair, std::size_t pairIndex) {
#ifdef KESTRUNE_SSE2
    firsts[count] = Splat(pair[0]);
    seconds[count] = Splat(pair[1]);
#endif
    index[count] = pairIndex;
    pairs[count++] = pair;
  }
};

}  // namespace

void MultiNeedleSearch::Add(std::string_view needle, std::size_t anchor) {
  Needle& n = needles_[count_++];
  n.bytes = needle;
  n.anchor = anchor;
  // The bytes judged with the pair: both ends of the rest, then bytes evenly
  // spread between them; all of them for a short needle.
  std::array<std::uint8_t, 32> rest{};
  std::size_t restCount = 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i != anchor && i != anchor + 1) rest[restCount++] = static_cast<std::uint8_t>(i);
  }
  n.judgedCount = std::min(restCount, kJudgedBytes);
  for (std::size_t k = 0; k < n.judgedCount; ++k) {
    const std::size_t spread = n.judgedCount < 2 ? 0 : k * (restCount - 1) / (n.judgedCount - 1);
    n.judged[k] = rest[spread];
  }
  if (n.judgedCount > 2) std::swap(n.judged[1], n.judged[n.judgedCount - 1]);
  reachBefore_ = std::max(reachBefore_, anchor);
  reachAfter_ = std::max(reachAfter_, needle.size() - anchor);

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
  // Whether needle i starts at `start`, taking it when it does.
  const auto take = [&](std::size_t i, std::size_t start) {
    const Needle& n = needles_[i];
    if (n.bytes.size() > size - start ||
        std::memcmp(data + start, n.bytes.data(), n.bytes.size()) != 0) {
      return false;
    }
    found[i] = start;
    wanted &= ~(1u << i);
    return true;
  };
  // Checks the wanted needles anchored on pair `pair` at `at`.
  const auto check = [&](std::size_t at, std::size_t pair) {
    for (std::uint32_t left = pairNeedles_[pair] & wanted; left != 0; left &= left - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(left));
      if (at >= needles_[i].anchor) take(i, at - needles_[i].anchor);
    }
    if ((pairNeedles_[pair] & wanted) == 0) livePairs &= ~(1u << pair);
  };
  PairList list;
  const auto makeList = [&] {
    list.count = 0;
    for (std::size_t p = 0; p < pairCount_; ++p) {
      if (livePairs >> p & 1) list.Add(pairs_[p], p);
    }
  };
  makeList();
  // A pair's second byte must lie in the file.
  const std::size_t limit = std::min(end, size - 1);
  std::size_t at = begin;
#ifdef KESTRUNE_SSE2
  // Each needle's judged bytes in every lane.
  __m128i judged[kMaxNeedles][kJudgedBytes];
  for (std::size_t i = 0; i < count_; ++i) {
    for (std::size_t k = 0; k < needles_[i].judgedCount; ++k) {
      judged[i][k] = Splat(static_cast<std::uint8_t>(needles_[i].bytes[needles_[i].judged[k]]));
    }
  }
  // Needle i's starts in the block at `block` where its pair and judged bytes
  // stand; `hits` holds its pair's positions.
  const auto judge = [&](std::size_t i, std::size_t block, __m128i hits) {
    const Needle& n = needles_[i];
    const std::uint8_t* starts = data + block - n.anchor;
    // Both ends first: most blocks end here.
    std::size_t k = 0;
    for (; k < n.judgedCount && k < 2; ++k) {
      hits = _mm_and_si128(hits, _mm_cmpeq_epi8(Load(starts + n.judged[k]), judged[i][k]));
    }
    if (Mask(hits) == 0) return 0u;
    for (; k < n.judgedCount; ++k) {
      hits = _mm_and_si128(hits, _mm_cmpeq_epi8(Load(starts + n.judged[k]), judged[i][k]));
    }
    return Mask(hits);
  };
  // 16 positions at a time: one combined test per block; where a pair stands,
  // each needle on it is judged for the whole block at once, so that a file
  // dense with pairs costs a few compares per block rather than a check per
  // position. Blocks near the ends of the file check position by position.
  __m128i pairHits[kMaxNeedles];
  for (; livePairs != 0 && at + 16 <= limit; at += 16) {
    const __m128i first = Load(data + at);
    const __m128i second = Load(data + at + 1);
    __m128i any = _mm_setzero_si128();
    for (std::size_t p = 0; p < list.count; ++p) {
      pairHits[p] = _mm_and_si128(_mm_cmpeq_epi8(first, list.firsts[p]),
                                  _mm_cmpeq_epi8(second, list.seconds[p]));
      any = _mm_or_si128(any, pairHits[p]);
    }
    const unsigned anyMask = Mask(any);
    if (anyMask == 0) continue;
    const std::uint32_t before = livePairs;
    if (at >= reachBefore_ && size - at >= 16 + reachAfter_) {
      for (std::size_t p = 0; p < list.count; ++p) {
        const std::size_t pair = list.index[p];
        if (Mask(pairHits[p]) == 0 || (livePairs >> pair & 1) == 0) continue;
        for (std::uint32_t left = pairNeedles_[pair] & wanted; left != 0; left &= left - 1) {
          const auto i = static_cast<std::size_t>(__builtin_ctz(left));
          // In position order, so the needle keeps its first occurrence.
          for (unsigned starts = judge(i, at, pairHits[p]); starts != 0; starts &= starts - 1) {
            if (take(i,
                     at + static_cast<std::size_t>(__builtin_ctz(starts)) - needles_[i].anchor)) {
              break;
            }
          }
        }
        if ((pairNeedles_[pair] & wanted) == 0) livePairs &= ~(1u << pair);
      }
    } else {
      for (unsigned mask = anyMask; mask != 0; mask &= mask - 1) {
        const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(mask));
        const std::size_t pair = pairByBytes_[PairKey(data[hit], data[hit + 1])];
        if (pair != 0 && (livePairs >> (pair - 1) & 1)) check(hit, pair - 1);
      }
    }
    if (livePairs != before) makeList();
  }
#endif
  for (; livePairs != 0 && at < limit; ++at) {
    const std::size_t pair = pairByBytes_[PairKey(data[at], data[at + 1])];
    if (pair != 0 && (livePairs >> (pair - 1) & 1)) check(at, pair - 1);
  }
  return wanted != 0 && livePairs != 0;
}

}  // namespace kestrune
