// The vectorised searches against plain loops that say what each must
// find, on random bytes with planted matches (near both ends, across block
// edges) and on the hostile bodies, at every width the processor offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kestrune/search/ByteSearch.h"
#include "kestrune/search/FileNeedles.h"
#include "kestrune/search/PackHeaderMagic.h"
#include "support/HostileFiles.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::View;

// Texts to search: random bytes of many sizes with `plants` written at
// offsets near the start, the end and the 16/32/64-byte block edges.
constexpr std::size_t kSizes[] = {0, 1, 2, 7, 16, 33, 64, 65, 100, 129, 300, 1000, 5000};

// Makes one text for each size, plant and offset, then adds the hostile bodies: five plants give
// 13 * 5 * 9 = 585 texts before those. A fixed seed makes the generator repeat its sequence on
// each run.
std::vector<std::string> Texts(const std::vector<std::string>& plants, std::uint32_t seed) {
  std::vector<std::string> texts;
  std::mt19937 generator(seed);
  for (std::size_t size : kSizes) {
    for (const std::string& plant : plants) {
      // The std::min calls keep the unsigned subtraction from wrapping: size 7 with a 10-byte
      // plant gives offset 0.
      for (std::size_t at :
           {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{31},
            std::size_t{62}, size / 2, size - std::min(size, plant.size()),
            size - std::min(size, plant.size() + 1)}) {
        std::string text = RandomBytes(size, static_cast<std::uint32_t>(generator()));
        // A plant that does not fit is left out and the text stays random. Without this test,
        // replace would lengthen the text or throw for an offset past its end.
        if (at + plant.size() <= size) text.replace(at, plant.size(), plant);
        texts.push_back(std::move(text));
      }
    }
  }
  for (const test::HostileFile& file : test::HostileFiles()) texts.push_back(file.make(3000));
  return texts;
}

std::vector<std::size_t> Widths() {
  std::vector<std::size_t> widths;
  for (std::size_t width : {std::size_t{16}, std::size_t{32}, std::size_t{64}}) {
    // Wider blocks than the processor offers are skipped: a VectorWidth() of 32 leaves 16 and 32.
    if (width <= VectorWidth()) widths.push_back(width);
  }
  return widths;
}

TEST(MultiNeedleSearch, FindsTheFirstOccurrenceOfEveryNeedleAtEveryWidth) {
  std::vector<std::string> needles;
  for (const FileNeedleRow& row : FileNeedleTable) needles.emplace_back(row.bytes.view());
  std::vector<std::string> plants = needles;
  // A needle but its last byte, and one but its first, beside the needle.
  for (const std::string& n : needles) plants.push_back(n.substr(0, n.size() - 1) + "\x01" + n);
  // For a needle abc this plants bcabc, where the right answer is 2 and not 0.
  for (const std::string& n : needles) plants.push_back(n.substr(1) + n);
  const std::vector<std::string> texts = Texts(plants, 7);
  // Anchors anywhere in a needle: the search must not depend on where. The
  // longest needles first, as the scanner adds them, leave the far slots to
  // the first eight needles alone; the table's order gives them to all.
  std::vector<std::string> longestFirst = needles;
  // The stable sort keeps needles of equal length in table order.
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  struct Case {
    const std::vector<std::string>& order;
    std::size_t shift;
  };
  for (const Case& c :
       {Case{needles, 0}, Case{needles, 1}, Case{needles, 5}, Case{longestFirst, 0}}) {
    MultiNeedleSearch search;
    for (const std::string& n : c.order) {
      // The anchor names a pair of adjacent bytes, so it can be at most size - 2: shift 5 in a
      // 4-byte needle becomes 2. The loop below moves on, wrapping to the front, until neither
      // byte of the pair is zero, so a needle must contain such a pair for the loop to end.
      std::size_t anchor = std::min(c.shift, n.size() - 2);
      while (n[anchor] == '\0' || n[anchor + 1] == '\0') anchor = (anchor + 1) % (n.size() - 1);
      search.Add(n, anchor);
    }
    for (std::size_t width : Widths()) {
      search.LimitWidth(width);
      for (const std::string& text : texts) {
        // The mask has one bit set for each needle, for example (1 << 3) - 1 = 7 for three.
        // Results are indexed in the order of the Add calls, and the callback reduces each match
        // to its start.
        const auto found =
            search.FirstOccurrences(View(text), (1u << c.order.size()) - 1,
                                    [](std::size_t begin, std::size_t) { return begin; });
        for (std::size_t i = 0; i < c.order.size(); ++i) {
          const std::size_t expected = text.find(c.order[i]);
          ASSERT_EQ(found[i], expected == std::string::npos ? kNotFound : expected)
              << "needle " << c.order[i].size() << " bytes long, width " << width << ", shift "
              << c.shift << ", size " << text.size();
        }
      }
    }
  }
}

TEST(PatternWalk, GivesEveryStartWhereTheFixedBytesStandFromTheLastDownAndFindFirstTheFirst) {
  // The length 10 is given because the pattern contains zero bytes, and a plain literal would end
  // at the first. The plants carry 12h at offset 5, the offset passed here.
  const BytePattern longJump =
      BytePattern::Of(std::string_view("\x6A\x00\x39\xC4\x75\x00\x83\xEC\x80\xE9", 10), 5);
  const BytePattern shortJump = BytePattern::Of("\x60\xE9").IgnoringBits(0, 0x01);
  const auto naive = [](const std::string& text, std::size_t from, std::size_t to,
                        const BytePattern& p) {
    std::vector<std::size_t> starts;
    // Counts down from to - 1 to from, so 18 and 40 give 39 to 18. Comparing before the decrement
    // ends the loop correctly at from = 0, and a range with from at or above the end gives no
    // starts.
    for (std::size_t at = std::min(to, text.size()); at-- > from;) {
      // Only the start has to lie below to; the match itself may run past it, but not past the
      // text.
      if (at + p.span > text.size()) continue;
      bool all = true;
      for (std::size_t i = 0; i < p.count; ++i) {
        const auto& b = p.bytes[i];
        // Ignored bits are set in the text byte before comparing: with 01h ignored, 60h and 61h
        // both become 61h, while 62h becomes 63h.
        all = all && (static_cast<std::uint8_t>(text[at + b.offset]) | b.ignore) == b.value;
      }
      if (all) starts.push_back(at);
    }
    return starts;
  };
  std::vector<std::string> texts =
      Texts({Bytes("6A 00 39 C4 75 12 83 EC 80 E9"), Bytes("6A 00 39 C4 75 12 83 EC 81 E9"),
             Bytes("61 E9"), Bytes("60 E9"), Bytes("62 E9")},
            11);
  // The body is 15 bytes long, so its copies shift by one place against each 16-byte block and
  // matches fall across the edges.
  texts.push_back(test::Repeated(Bytes("61 E9 60 E9 00 6A 00 39 C4 75 12 83 EC 80 E9"), 700));
  for (std::size_t width : Widths()) {
    for (const std::string& text : texts) {
      for (const BytePattern* pattern : {&longJump, &shortJump}) {
        // 18 is not a multiple of any block width, and with short texts it also lies above to,
        // which must give no matches.
        for (std::size_t from : {std::size_t{0}, std::size_t{18}}) {
          for (std::size_t to : {text.size(), text.size() / 2, std::size_t{40}}) {
            PatternWalk walk(View(text), from, to, *pattern, width);
            std::vector<std::size_t> starts;
            for (std::size_t at = walk.Next(); at != kNotFound; at = walk.Next()) {
              starts.push_back(at);
            }
            ASSERT_EQ(starts, naive(text, from, to, *pattern))
                << "size " << text.size() << ", from " << from << ", to " << to << ", width "
                << width;
            // The walk goes downwards, so its last start is the lowest one, which the forward
            // search must return.
            ASSERT_EQ(FindFirstPattern(View(text), from, to, *pattern, width),
                      starts.empty() ? kNotFound : starts.back());
          }
        }
      }
    }
  }
}

TEST(FindMagic, GivesTheFirstMagicAfterItsPrefix) {
  const auto naive = [](const std::string& text, std::size_t from, int prefix) {
    // A magic at offset 0 has no byte before it and cannot satisfy a prefix; starting at 1 also
    // keeps text[at - 1] in range. A prefix of -1 asks for none.
    if (prefix >= 0 && from == 0) from = 1;
    for (std::size_t at = from; at < text.size(); ++at) {
      if (!IsMagicAt(text, at)) continue;
      // Without the cast, a signed char FFh would be -1 and would not equal the prefix 255.
      if (prefix >= 0 && static_cast<std::uint8_t>(text[at - 1]) != prefix) continue;
      return at;
    }
    return kNotFound;
  };
  // Lengths are given where a plant holds zero bytes. The last plant begins with D5h, which
  // differs from U (55h) only in the top bit.
  const std::vector<std::string> texts =
      Texts({std::string("\0UPX!\x0D", 6), std::string("\xFFupX!\x01", 6), "UPX!",
             std::string("\0uPx!\x0D\0UPX!\x20", 12), "UPX?", "\xD5PX!"},
            13);
  for (std::size_t width : Widths()) {
    for (const std::string& text : texts) {
      for (int prefix : {-1, 0x00, 0xFF}) {
        // Starting at 2 cuts into a magic planted at 0 or 1, so the search must go on to a later
        // one or report kNotFound.
        for (std::size_t from : {std::size_t{0}, std::size_t{2}, std::size_t{40}}) {
          ASSERT_EQ(FindMagic(View(text), from, prefix, width), naive(text, from, prefix))
              << "size " << text.size() << ", prefix " << prefix << ", from " << from << ", width "
              << width;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
