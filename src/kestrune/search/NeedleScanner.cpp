#include "kestrune/search/NeedleScanner.h"

#include <algorithm>

#include "kestrune/search/ByteSearch.h"

namespace kestrune {
namespace {

// The byte pairs the needles are anchored on, in order of preference: pairs
// that are rare in executables and shared by several needles, so that the
// pass compares against few of them. "X!" and "he" come first so that a file
// full of "UPX" hits no needle that is still unfound.
constexpr std::array<std::string_view, 9> kAnchorPairs = {
    "X!", "he", "PX", "(C", "Qu", "\xE2\xFA", "\xFA\x83", "\x83\xEC", "\xEE\xFC"};

// The offset of the needle's first byte pair that is an anchor pair.
consteval std::size_t AnchorOf(std::string_view needle) {
  for (std::string_view pair : kAnchorPairs) {
    for (std::size_t at = 0; at + 1 < needle.size(); ++at) {
      if (needle[at] == pair[0] && needle[at + 1] == pair[1]) return at;
    }
  }
  throw "every needle holds one of the anchor pairs";
}

consteval std::array<std::size_t, kFileNeedleCount> Anchors() {
  std::array<std::size_t, kFileNeedleCount> anchors{};
  for (std::size_t i = 0; i < kFileNeedleCount; ++i) {
    anchors[i] = AnchorOf(FileNeedleTable[i].bytes.view());
  }
  return anchors;
}
constexpr std::array<std::size_t, kFileNeedleCount> kAnchors = Anchors();

consteval bool NoZeroInAnchorPairs() {
  for (std::string_view pair : kAnchorPairs) {
    if (pair.size() != 2 || pair[0] == '\0' || pair[1] == '\0') return false;
  }
  return true;
}
// A run of zeros (a sparse file's hole) then holds no anchor and is skipped.
static_assert(NoZeroInAnchorPairs());
static_assert(kFileNeedleCount <= MultiNeedleSearch::kMaxNeedles);

// The needles longest first: the pass judges the bytes far from the pair
// for the first eight needles only, when none of the others has any.
consteval std::array<std::size_t, kFileNeedleCount> NeedleOrder() {
  std::array<std::size_t, kFileNeedleCount> order{};
  for (std::size_t i = 0; i < kFileNeedleCount; ++i) order[i] = i;
  const auto size = [](std::size_t i) { return FileNeedleTable[i].bytes.view().size(); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return size(a) != size(b) ? size(a) > size(b) : a < b;
  });
  return order;
}
constexpr std::array<std::size_t, kFileNeedleCount> kNeedleOrder = NeedleOrder();

const MultiNeedleSearch& AllNeedles() {
  static const MultiNeedleSearch search = [] {
    MultiNeedleSearch s;
    for (std::size_t i : kNeedleOrder) s.Add(FileNeedleTable[i].bytes.view(), kAnchors[i]);
    return s;
  }();
  return search;
}

// Files up to this size stay in memory as the pass reads them, so the later
// backward walks find their pages in place; of larger ones the pass gives
// back what it has read.
constexpr std::uint64_t kKeptWhole = std::uint64_t{4} << 30;

constexpr std::uint32_t kAllNeedles = (std::uint32_t{1} << kFileNeedleCount) - 1;

}  // namespace

void NeedleScanner::TakeStrides() {
  const ByteView text(fileText_);
  // Only a lone pass gives back what it has read: it reads in order.
  const bool giveBack = text.size() > kKeptWhole;
  std::size_t previousBegin = 0;
  const auto step = [&](std::size_t begin, std::size_t end) -> std::size_t {
    if (!window_) return begin;
    if (giveBack && begin > previousBegin) {
      window_->Release(previousBegin, begin - previousBegin);
    }
    previousBegin = begin;
    const std::uint64_t start = window_->DataFrom(begin);
    if (start < end) window_->Prefetch(start, end - start);
    return static_cast<std::size_t>(std::min<std::uint64_t>(start, end));
  };
  std::array<std::size_t, MultiNeedleSearch::kMaxNeedles> occurrences{};
  for (;;) {
    // Counted busy before it is taken, so that a stride taken is never missed.
    busy_.fetch_add(1);
    const std::size_t k = nextStride_.fetch_add(1);
    std::uint32_t wanted = kAllNeedles & ~found_.load();
    if (k * MultiNeedleSearch::kStride >= text.size() || wanted == 0) {
      Leave();
      return;
    }
    const std::uint32_t before = wanted;
    AllNeedles().ScanStride(text, k, wanted, occurrences, step);
    found_.fetch_or(before & ~wanted);
    Leave();
  }
}

void NeedleScanner::Leave() {
  if (busy_.fetch_sub(1) != 1) return;
  // Taken between the waiter's check and its sleep, the lock keeps the
  // wake-up from passing it by.
  std::lock_guard lock(idleMutex_);
  idle_.notify_all();
}

void NeedleScanner::Help() {
  if (fileText_.size() <= kKeptWhole) TakeStrides();
}

void NeedleScanner::ScanAll() {
  scanned_ = true;
  TakeStrides();
  // The strides other threads took are done too before the answers are read.
  {
    std::unique_lock lock(idleMutex_);
    idle_.wait(lock, [this] { return busy_.load() == 0; });
  }
  const std::uint32_t found = found_.load();
  for (std::size_t k = 0; k < kFileNeedleCount; ++k) {
    contains_[kNeedleOrder[k]] = (found >> k & 1) != 0;
  }
}

bool NeedleScanner::Contains(FileNeedle needle) {
  if (!scanned_) ScanAll();
  return contains_[static_cast<std::size_t>(needle)];
}

}  // namespace kestrune
