#include "kestrune/search/ByteSearch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "kestrune/search/PackHeaderMagic.h"
#include "kestrune/search/VectorOps.h"

namespace kestrune {

std::size_t VectorWidth() {
#ifdef KESTRUNE_WIDE
  // The 64-position needle pass looks bytes up by AVX-512 VBMI's permutes.
  static const std::size_t width =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") ? 64
      : __builtin_cpu_supports("avx2")                                           ? 32
                                                                                 : 16;
  return width;
#else
  return 16;
#endif
}

namespace {

// FindPackHeaderMagic's three patterns as its pass goes, one block of
// magics at a time (bit i: the magic at base + i). A rejected magic after a
// 0x00 moves the later patterns' start past it, and so does a rejected one
// after an 0xFF for the bare pattern; whatever those had found before it
// no longer counts.
class PackHeaderScan {
 public:
  // True once a counting magic after a 0x00 is found: nothing can win over it.
  bool Block(std::size_t base, std::uint64_t magics, std::uint64_t counting, std::uint64_t zero,
             std::uint64_t ff) {
    counting &= magics;
    zero &= magics;
    ff &= magics;
    if ((zero & counting) != 0) {
      afterZero_ = base + static_cast<std::size_t>(std::countr_zero(zero & counting));
      return true;
    }
    std::uint64_t past = ~std::uint64_t{0};  // the magics past the latest restart
    if (zero != 0) {
      const int last = std::bit_width(zero) - 1;
      lastZero_ = base + static_cast<std::size_t>(last);
      afterFf_ = lastFf_ = bare_ = kNotFound;
      past = Above(last);
    }
    ff &= past;
    if (afterFf_ == kNotFound && (ff & counting) != 0) {
      afterFf_ = base + static_cast<std::size_t>(std::countr_zero(ff & counting));
    }
    if ((ff & ~counting) != 0) {
      const int last = std::bit_width(ff & ~counting) - 1;
      lastFf_ = base + static_cast<std::size_t>(last);
      bare_ = kNotFound;
      past = Above(last);
    }
    if (bare_ == kNotFound && (counting & past) != 0) {
      bare_ = base + static_cast<std::size_t>(std::countr_zero(counting & past));
    }
    return false;
  }

  std::size_t Result(ByteView text) const {
    if (afterZero_ != kNotFound) return afterZero_;
    if (afterFf_ != kNotFound) return afterFf_;
    const bool fromStart = lastFf_ == kNotFound && lastZero_ == kNotFound;
    if (fromStart &&
        IsMagicAt(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), 0)) {
      return kNotFound;
    }
    return bare_;
  }

 private:
  static std::uint64_t Above(int bit) { return bit >= 63 ? 0 : ~std::uint64_t{0} << (bit + 1); }

  std::size_t afterZero_ = kNotFound;  // the first counting magic after a 0x00
  std::size_t lastZero_ = kNotFound;   // the last rejected one
  std::size_t afterFf_ = kNotFound;    // the first counting one after an 0xFF, past lastZero_
  std::size_t lastFf_ = kNotFound;     // the last rejected one past lastZero_
  std::size_t bare_ = kNotFound;       // the first counting magic past both
};

}  // namespace

// The searches once per width, each compiled for its instruction set.
#ifdef KESTRUNE_SSE2
namespace wide16 {
#include "kestrune/search/VectorSearches.inc"
}  // namespace wide16
#endif

#ifdef KESTRUNE_WIDE
KESTRUNE_AVX2_BEGIN
namespace wide32 {
#include "kestrune/search/VectorSearches.inc"
}  // namespace wide32
#define KESTRUNE_WIDE_PASS ScanRange32
#define KESTRUNE_WIDE_OPS wide32
#include "kestrune/search/WideNeedlePass.inc"
#undef KESTRUNE_WIDE_PASS
#undef KESTRUNE_WIDE_OPS
KESTRUNE_AVX2_END

KESTRUNE_AVX512_BEGIN
namespace wide64 {
#include "kestrune/search/VectorSearches.inc"
}  // namespace wide64
#define KESTRUNE_WIDE_PASS ScanRange64
#define KESTRUNE_WIDE_OPS wide64
#include "kestrune/search/WideNeedlePass.inc"
#undef KESTRUNE_WIDE_PASS
#undef KESTRUNE_WIDE_OPS
KESTRUNE_AVX512_END
#else
bool MultiNeedleSearch::ScanRange32(ByteView, std::size_t, std::size_t, std::uint32_t&,
                                    std::array<std::size_t, kMaxNeedles>&) const {
  return false;  // never called: VectorWidth() is 16
}
bool MultiNeedleSearch::ScanRange64(ByteView, std::size_t, std::size_t, std::uint32_t&,
                                    std::array<std::size_t, kMaxNeedles>&) const {
  return false;
}
#endif

// `result = wideN::call` for the search of the given width; where no vector
// width is built, `result` keeps its value and the plain loops do the work.
#if defined(KESTRUNE_WIDE)
#define KESTRUNE_AT_WIDTH(result, width, call) \
  switch (width) {                             \
    case 64:                                   \
      result = wide64::call;                   \
      break;                                   \
    case 32:                                   \
      result = wide32::call;                   \
      break;                                   \
    default:                                   \
      result = wide16::call;                   \
      break;                                   \
  }
#elif defined(KESTRUNE_SSE2)
#define KESTRUNE_AT_WIDTH(result, width, call) \
  static_cast<void>(width);                    \
  result = wide16::call;
#else
#define KESTRUNE_AT_WIDTH(result, width, call) static_cast<void>(width);
#endif

PatternWalk::PatternWalk(ByteView text, std::size_t from, std::size_t to,
                         const BytePattern& pattern, std::size_t width)
    : text_(text), from_(from), pattern_(pattern), width_(width) {
  // A start past size - span leaves part of the pattern outside the text.
  const std::size_t size = text.size();
  at_ = pattern.count == 0 || pattern.span > size ? from : std::min(to, size - pattern.span + 1);
}

std::size_t PatternWalk::Next() {
  if (pending_ == 0) {
    KESTRUNE_AT_WIDTH(pending_, width_, LastPatternBlock(text_.data(), from_, at_, pattern_))
  }
  if (pending_ != 0) {
    const auto bit = static_cast<std::size_t>(std::bit_width(pending_)) - 1;
    pending_ &= ~(std::uint64_t{1} << bit);
    return at_ + bit;
  }
  // Below the last whole block, start by start.
  const std::uint8_t* data = text_.data();
  while (at_ > from_) {
    --at_;
    if (pattern_.StandsAt(data + at_)) return at_;
  }
  return kNotFound;
}

std::size_t FindFirstPattern(ByteView text, std::size_t from, std::size_t to,
                             const BytePattern& pattern, std::size_t width) {
  const std::size_t size = text.size();
  if (pattern.count == 0 || pattern.span > size) return kNotFound;
  // A start past size - span leaves part of the pattern outside the text.
  to = std::min(to, size - pattern.span + 1);
  const std::uint8_t* data = text.data();
  std::size_t at = from;
  std::uint64_t bits = 0;
  KESTRUNE_AT_WIDTH(bits, width, FirstPatternBlock(data, at, to, pattern))
  if (bits != 0) return at + static_cast<std::size_t>(std::countr_zero(bits));
  for (; at < to; ++at) {
    if (pattern.StandsAt(data + at)) return at;
  }
  return kNotFound;
}

std::size_t FindMagic(ByteView text, std::size_t from, int prefix, std::size_t width) {
  const std::uint8_t* data = text.data();
  const std::size_t size = text.size();
  if (prefix >= 0 && from == 0) from = 1;  // a prefix byte needs a place
  if (from > size || size - from < kMagicLength) return kNotFound;
  const std::string_view view(reinterpret_cast<const char*>(data), size);
  const auto prefixed = [&](std::size_t magic) {
    return prefix < 0 || data[magic - 1] == static_cast<std::uint8_t>(prefix);
  };
  // at: the offset of the "x" of a candidate.
  std::size_t at = from + 2;
  std::size_t found = kNotFound;
  KESTRUNE_AT_WIDTH(found, width, MagicBlocks(data, size, at, prefix))
  if (found != kNotFound) return found;
  for (; at + 1 < size; ++at) {
    if (data[at + 1] == '!' && IsMagicAt(view, at - 2) && prefixed(at - 2)) return at - 2;
  }
  return kNotFound;
}

namespace {

// Whether some magic's version byte lies in lowest..highest.
bool AnyCountingMagic(ByteView text, std::uint8_t lowest, std::uint8_t highest, std::size_t width) {
  if (lowest > highest) return false;
  const std::uint8_t* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 2;  // the "x" of a magic at offset 0
  std::size_t found = kNotFound;
  KESTRUNE_AT_WIDTH(found, width, CountingMagicBlocks(data, size, at, lowest, highest))
  if (found != kNotFound) return true;
  const std::string_view view(reinterpret_cast<const char*>(data), size);
  for (; at + 2 < size; ++at) {
    if (data[at + 1] == '!' && IsMagicAt(view, at - 2) && data[at + 2] >= lowest &&
        data[at + 2] <= highest) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t FindPackHeaderMagic(ByteView text, std::uint8_t lowest, std::uint8_t highest,
                                std::size_t width) {
  // Without a magic that counts there is nothing to find: one plain pass
  // says so, lighter than the patterns' own.
  if (!AnyCountingMagic(text, lowest, highest, width)) return kNotFound;
  const std::uint8_t* data = text.data();
  const std::size_t size = text.size();
  PackHeaderScan scan;
  // at: the offset of the "x" of a candidate; a magic at offset 0 has no
  // byte before it and cannot win.
  std::size_t at = 3;
  bool done = false;
  KESTRUNE_AT_WIDTH(done, width, PackHeaderBlocks(data, size, at, lowest, highest, scan))
  const std::string_view view(reinterpret_cast<const char*>(data), size);
  for (; !done && at + 1 < size; ++at) {
    if (data[at + 1] != '!' || !IsMagicAt(view, at - 2)) continue;
    const std::size_t version = at + 2;
    const bool counts = version < size && data[version] >= lowest && data[version] <= highest;
    done = scan.Block(at - 2, 1, counts ? 1 : 0, data[at - 3] == 0x00 ? 1 : 0,
                      data[at - 3] == 0xFF ? 1 : 0);
  }
  return scan.Result(text);
}

namespace {

// The pairs some wanted needle is anchored on, with their bytes in every lane.
struct PairList {
  std::array<std::size_t, MultiNeedleSearch::kMaxNeedles> index{};  // the pair's own index
  std::size_t count = 0;
#ifdef KESTRUNE_SSE2
  __m128i firsts[MultiNeedleSearch::kMaxNeedles];
  __m128i seconds[MultiNeedleSearch::kMaxNeedles];
#endif
  void Add(const std::array<std::uint8_t, 2>& pair, std::size_t pairIndex) {
#ifdef KESTRUNE_SSE2
    firsts[count] = wide16::Splat(pair[0]);
    seconds[count] = wide16::Splat(pair[1]);
#else
    static_cast<void>(pair);  // the plain loop looks pairs up by their bytes
#endif
    index[count++] = pairIndex;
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
  // The wide pass's pair: the one with most of the needle in its slots, then
  // in its near slots, nearest the anchor; no byte of it 0, as for the anchor.
  const auto covered = [&](std::size_t at, int before, int after) {
    const auto from = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(at) - before);
    const auto to = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(needle.size()) - 1,
                                             static_cast<std::ptrdiff_t>(at) + after);
    return to - from + 1;
  };
  const auto rank = [&](std::size_t at) {
    return std::tuple(covered(at, -kFirstSlot, kFirstSlot + static_cast<int>(kSlots) - 1),
                      covered(at, kNearBefore, kNearAfter),
                      -static_cast<std::ptrdiff_t>(at > anchor ? at - anchor : anchor - at));
  };
  n.alignment = anchor;
  for (std::size_t at = 0; at + 1 < needle.size(); ++at) {
    if (needle[at] == '\0' || needle[at + 1] == '\0') continue;
    if (rank(at) > rank(n.alignment)) n.alignment = at;
  }
  const std::size_t index = count_ - 1;
  const auto bit = static_cast<std::uint8_t>(1u << (index % 8));
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    SlotTables& tables = slotTables_[slot][index / 8];
    const auto q =
        static_cast<std::ptrdiff_t>(n.alignment) + kFirstSlot + static_cast<std::ptrdiff_t>(slot);
    const bool inside = q >= 0 && q < static_cast<std::ptrdiff_t>(needle.size());
    const auto offset = static_cast<int>(slot) + kFirstSlot;
    if (inside && index >= 8 && (offset < -kNearBefore || offset > kNearAfter)) {
      farSecondHalf_ = true;
    }
    const auto byte = inside ? static_cast<std::uint8_t>(needle[static_cast<std::size_t>(q)]) : 0;
    // Needle i allows every value of a table whose bits of its byte it has.
    const auto allow = [&](auto& table, unsigned shift, unsigned mask) {
      for (std::size_t value = 0; value < table.size(); ++value) {
        if (!inside || (byte >> shift & mask) == value) table[value] |= bit;
      }
    };
    allow(tables.lowNibble, 0, 0x0F);
    allow(tables.highNibble, 4, 0x0F);
    allow(tables.low7, 0, 0x7F);
    allow(tables.low6, 0, 0x3F);
  }
  wideReachBefore_ = std::max(wideReachBefore_, n.alignment);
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

bool MultiNeedleSearch::Take(ByteView text, std::size_t i, std::size_t start, std::uint32_t& wanted,
                             std::array<std::size_t, kMaxNeedles>& found) const {
  const Needle& n = needles_[i];
  if (n.bytes.size() > text.size() - start) return false;
  // Eight bytes at a time, the last word ending with the needle: near misses
  // can come every few bytes.
  const std::uint8_t* at = text.data() + start;
  const auto word = [](const void* bytes) {
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
  };
  const std::size_t size = n.bytes.size();
  if (size < 8) {
    if (std::memcmp(at, n.bytes.data(), size) != 0) return false;
  } else {
    for (std::size_t k = 0; k + 8 < size; k += 8) {
      if (word(at + k) != word(n.bytes.data() + k)) return false;
    }
    if (word(at + size - 8) != word(n.bytes.data() + size - 8)) return false;
  }
  found[i] = start;
  wanted &= ~(1u << i);
  return true;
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
  if (width_ == 64) return ScanRange64(text, begin, end, wanted, found);
  if (width_ == 32) return ScanRange32(text, begin, end, wanted, found);
  const auto take = [&](std::size_t i, std::size_t start) {
    return Take(text, i, start, wanted, found);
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
      judged[i][k] =
          wide16::Splat(static_cast<std::uint8_t>(needles_[i].bytes[needles_[i].judged[k]]));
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
      hits = _mm_and_si128(hits, _mm_cmpeq_epi8(wide16::Load(starts + n.judged[k]), judged[i][k]));
    }
    if (wide16::Bits(hits) == 0) return 0u;
    for (; k < n.judgedCount; ++k) {
      hits = _mm_and_si128(hits, _mm_cmpeq_epi8(wide16::Load(starts + n.judged[k]), judged[i][k]));
    }
    return wide16::Bits(hits);
  };
  // 16 positions at a time: one combined test per block; where a pair stands,
  // each needle on it is judged for the whole block at once, so that a file
  // dense with pairs costs a few compares per block rather than a check per
  // position. Blocks near the ends of the file check position by position.
  __m128i pairHits[kMaxNeedles];
  for (; livePairs != 0 && at + 16 <= limit; at += 16) {
    const __m128i first = wide16::Load(data + at);
    const __m128i second = wide16::Load(data + at + 1);
    __m128i any = _mm_setzero_si128();
    for (std::size_t p = 0; p < list.count; ++p) {
      pairHits[p] = _mm_and_si128(_mm_cmpeq_epi8(first, list.firsts[p]),
                                  _mm_cmpeq_epi8(second, list.seconds[p]));
      any = _mm_or_si128(any, pairHits[p]);
    }
    const unsigned anyMask = wide16::Bits(any);
    if (anyMask == 0) continue;
    const std::uint32_t before = livePairs;
    if (at >= reachBefore_ && size - at >= 16 + reachAfter_) {
      for (std::size_t p = 0; p < list.count; ++p) {
        const std::size_t pair = list.index[p];
        if (wide16::Bits(pairHits[p]) == 0 || (livePairs >> pair & 1) == 0) continue;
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
