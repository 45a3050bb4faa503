#pragma once

// The byte searches under every whole-file search of a run: scans for a
// pattern of bytes (backward and forward), a forward scan for the pack header
// magic, and one pass that finds the first occurrence of several needles at
// once. Each judges a block of 16, 32 or 64 positions at once (SSE2, AVX2,
// AVX-512), with plain C++ where there is none, and reads every byte of its
// range once.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrune/base/ByteView.h"

namespace kestrune {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The most positions the searches compare at once on this processor: 64
// with AVX-512 (BW and VBMI), 32 with AVX2, else 16. Each search takes a lower `width` for
// tests to check every width on one machine.
std::size_t VectorWidth();

// Bytes at fixed offsets from a start, as the backward jump searches look
// for them: a byte matches when (byte | ignore) == value, so that "ignore"
// bits take either value.
struct BytePattern {
  struct Byte {
    std::uint8_t offset = 0;
    std::uint8_t value = 0;
    std::uint8_t ignore = 0;
  };
  static constexpr std::size_t kMaxBytes = 16;

  // `bytes` from offset 0 on, all fixed but the one at `freeByte`, if any.
  static constexpr BytePattern Of(std::string_view bytes,
                                  std::size_t freeByte = std::string_view::npos) {
    BytePattern pattern;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == freeByte) continue;
      pattern.bytes[pattern.count++] = {static_cast<std::uint8_t>(i),
                                        static_cast<std::uint8_t>(bytes[i]), 0};
    }
    pattern.span = bytes.size();
    return pattern;
  }
  // The same pattern with `bits` of the byte at offset `offset` free.
  constexpr BytePattern IgnoringBits(std::size_t offset, std::uint8_t bits) const {
    BytePattern pattern = *this;
    for (std::size_t i = 0; i < count; ++i) {
      if (pattern.bytes[i].offset != offset) continue;
      pattern.bytes[i].ignore = bits;
      pattern.bytes[i].value |= bits;
    }
    return pattern;
  }

  // Whether every fixed byte stands at `start` (span bytes readable there).
  constexpr bool StandsAt(const std::uint8_t* start) const {
    for (std::size_t i = 0; i < count; ++i) {
      if ((start[bytes[i].offset] | bytes[i].ignore) != bytes[i].value) return false;
    }
    return true;
  }

  std::array<Byte, kMaxBytes> bytes{};
  std::size_t count = 0;
  std::size_t span = 0;  // the bytes a match covers
};

// The starts in [from, to) where `pattern` stands whole inside the text,
// from the last down, one per Next() (kNotFound when none is left). A block
// of kWidth starts is judged at once, each fixed byte compared for all of
// them, and its other starts are kept for the next calls, so that no input
// costs more than a few compares per byte, however many starts it holds.
class PatternWalk {
 public:
  PatternWalk(ByteView text, std::size_t from, std::size_t to, const BytePattern& pattern,
              std::size_t width = VectorWidth());
  std::size_t Next();

 private:
  ByteView text_;
  std::size_t from_;
  BytePattern pattern_;
  std::size_t width_;
  std::size_t at_;             // starts below it are still to be judged...
  std::uint64_t pending_ = 0;  // ...but these, as bits from it
};

// The last start in [from, to) where `pattern` stands whole, or kNotFound.
inline std::size_t FindLastPattern(ByteView text, std::size_t from, std::size_t to,
                                   const BytePattern& pattern, std::size_t width = VectorWidth()) {
  return PatternWalk(text, from, to, pattern, width).Next();
}

// The first start in [from, to) where `pattern` stands whole, or kNotFound;
// kWidth starts at a time, as PatternWalk.
std::size_t FindFirstPattern(ByteView text, std::size_t from, std::size_t to,
                             const BytePattern& pattern, std::size_t width = VectorWidth());

// The first offset at or after `from` where the pack header magic stands
// ("UPX!", letters in either case), or kNotFound. Every candidate of a block
// is judged whole at once (its four bytes and the prefix), so that runs of
// near magics cost no more than random bytes. With a `prefix` (0 to 255),
// only a magic right after that byte counts.
std::size_t FindMagic(ByteView text, std::size_t from, int prefix = -1,
                      std::size_t width = VectorWidth());

// The pack header magic, in one pass: the patterns a 0x00 then the magic, an
// 0xFF then the magic and the magic alone, in that order of preference, each
// searched from the byte after the previous pattern's last rejected
// candidate (a magic whose version byte, four bytes after its start, lies
// outside lowest..highest) on; a bare magic at offset 0 searched from there
// ends the search. The magic's offset, or kNotFound.
std::size_t FindPackHeaderMagic(ByteView text, std::uint8_t lowest, std::uint8_t highest,
                                std::size_t width = VectorWidth());

// Several needles searched together in one forward pass. Each needle is
// anchored on a pair of its bytes (the rarer, the faster). The 16-position
// pass compares every distinct pair, then judges a few more bytes of each
// needle for the whole block. The 32- and 64-position passes look up which
// needles the bytes around each position allow, and compare whole only the
// needles left at a position.
class MultiNeedleSearch {
 public:
  static constexpr std::size_t kMaxNeedles = 16;

  // `anchor`: the offset in the needle of its anchor pair (needle.size() >= 2);
  // neither byte of the pair may be 0.
  void Add(std::string_view needle, std::size_t anchor);

  // For each needle with its bit set in `wanted`, the offset of its first
  // occurrence, or kNotFound; the pass ends once all of them are found.
  // The pass reads in strides of kStride bytes; `step(begin, end)` is called
  // before each and returns where in it the reading starts: a later start
  // says the bytes before it are all 0, which no anchor pair holds.
  template <typename Step>
  std::array<std::size_t, kMaxNeedles> FirstOccurrences(ByteView text, std::uint32_t wanted,
                                                        Step&& step) const;

  // The pass over stride k alone: the needles in `wanted` whose anchor pair
  // stands in it have their first occurrence there recorded in `found` and
  // their bit cleared. Strides may be scanned in any order, from any thread.
  template <typename Step>
  void ScanStride(ByteView text, std::size_t k, std::uint32_t& wanted,
                  std::array<std::size_t, kMaxNeedles>& found, Step&& step) const;

  static constexpr std::size_t kStride = std::size_t{8} << 20;

  // The pass judges 64 or 32 positions at a time by look-ups where the
  // vector width allows, else 16; tests lower the width to check each.
  void LimitWidth(std::size_t positions) { width_ = std::min(positions, VectorWidth()); }

 private:
  // The bytes of a needle the 16-position pass judges for a whole block
  // where its pair stands, before a position is compared byte by byte.
  static constexpr std::size_t kJudgedBytes = 6;
  struct Needle {
    std::string_view bytes;
    std::size_t anchor = 0;
    std::size_t pair = 0;                             // index into pairs_
    std::array<std::uint8_t, kJudgedBytes> judged{};  // offsets in the needle
    std::size_t judgedCount = 0;
    std::size_t alignment = 0;  // the wide passes' pair: most of the needle in the slots about it
  };
  // The wide passes judge the bytes from kFirstSlot to kFirstSlot + kSlots - 1
  // around each needle's alignment pair: first the pair, then the near
  // slots (kNearBefore bytes before the pair to kNearAfter after its first
  // byte), then, where positions are still left, the far ones. For each
  // slot, which needles allow a byte there by each value of some of its
  // bits: its low and its high nibble (32 positions), its low 7 bits (64
  // positions, the pair's two bytes) or its low 6 bits (64 positions, the
  // other slots). Bit i % 8 of half i / 8 stands for needle i; a needle with
  // no byte there allows all.
  static constexpr int kFirstSlot = -7;
  static constexpr std::size_t kSlots = 16;
  static constexpr int kNearBefore = 3;
  static constexpr int kNearAfter = 4;
  struct SlotTables {
    std::array<std::uint8_t, 16> lowNibble{};
    std::array<std::uint8_t, 16> highNibble{};
    std::array<std::uint8_t, 128> low7{};
    std::array<std::uint8_t, 64> low6{};
  };
  std::array<std::array<SlotTables, 2>, kSlots> slotTables_{};
  bool farSecondHalf_ = false;  // whether needles 8 to 15 have bytes in the far slots
  std::size_t width_ = VectorWidth();

  // Takes needle i when it starts at `start`.
  bool Take(ByteView text, std::size_t i, std::size_t start, std::uint32_t& wanted,
            std::array<std::size_t, kMaxNeedles>& found) const;
  // ScanRange by 32 and by 64 positions.
  bool ScanRange32(ByteView text, std::size_t begin, std::size_t end, std::uint32_t& wanted,
                   std::array<std::size_t, kMaxNeedles>& found) const;
  bool ScanRange64(ByteView text, std::size_t begin, std::size_t end, std::uint32_t& wanted,
                   std::array<std::size_t, kMaxNeedles>& found) const;
  // Scans [begin, end) for anchor pairs of the needles in `wanted`, checks
  // them, records and clears found needles; false once none is left.
  bool ScanRange(ByteView text, std::size_t begin, std::size_t end, std::uint32_t& wanted,
                 std::array<std::size_t, kMaxNeedles>& found) const;

  std::array<Needle, kMaxNeedles> needles_{};
  std::size_t count_ = 0;
  std::array<std::array<std::uint8_t, 2>, kMaxNeedles> pairs_{};
  std::size_t pairCount_ = 0;
  std::array<std::uint32_t, kMaxNeedles> pairNeedles_{};  // the needles on each pair
  // Each two-byte value's pair: its index + 1, or 0 for none.
  static std::size_t PairKey(std::uint8_t first, std::uint8_t second) {
    return first | (std::size_t{second} << 8);
  }
  std::array<std::uint8_t, 65536> pairByBytes_{};
  // How far needles reach before and after their anchor pair's first byte.
  std::size_t reachBefore_ = 0;
  std::size_t reachAfter_ = 0;
  std::size_t wideReachBefore_ = 0;  // the same before the alignment pairs
};

template <typename Step>
void MultiNeedleSearch::ScanStride(ByteView text, std::size_t k, std::uint32_t& wanted,
                                   std::array<std::size_t, kMaxNeedles>& found, Step&& step) const {
  const std::size_t begin = k * kStride;
  if (begin >= text.size() || wanted == 0) return;
  const std::size_t end = text.size() - begin < kStride ? text.size() : begin + kStride;
  const std::size_t start = step(begin, end);
  if (start < end) ScanRange(text, start, end, wanted, found);
}

template <typename Step>
std::array<std::size_t, MultiNeedleSearch::kMaxNeedles> MultiNeedleSearch::FirstOccurrences(
    ByteView text, std::uint32_t wanted, Step&& step) const {
  std::array<std::size_t, kMaxNeedles> found;
  found.fill(kNotFound);
  for (std::size_t k = 0; k * kStride < text.size() && wanted != 0; ++k) {
    ScanStride(text, k, wanted, found, step);
  }
  return found;
}

}  // namespace kestrune
