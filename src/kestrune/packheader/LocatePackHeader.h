#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrune {

// Where a pack header candidate's magic starts, searching fileText from
// `start` on. Three patterns in fixed order, each over the whole rest of the
// text; the first that occurs at all wins even when a later pattern occurs
// earlier:
//   1. 0x00 then the magic (the 0x00 at `start` or later),
//   2. 0xFF then the magic (likewise),
//   3. the magic alone; but when its first occurrence is at offset 0 there is
//      no result at all (the file's own first bytes are no pack header).
// The result is the magic's offset.
std::optional<std::size_t> LocatePackHeader(std::string_view fileText, std::size_t start);

// The same search for a caller that asks again and again with a start that
// never moves back, as the stage does after each rejected candidate. Each
// pattern keeps its next occurrence and its scan only ever moves forward, so
// all the searches of one file together read each byte a bounded number of
// times: linear in the file's size however many candidates are rejected.
class PackHeaderLocator {
 public:
  explicit PackHeaderLocator(std::string_view fileText) : text_(fileText) {}

  // `start` must not be smaller than in the previous call.
  std::optional<std::size_t> Locate(std::size_t start);

 private:
  // One pattern's search state: the offset of its next occurrence (the
  // prefix byte, or the magic for the bare pattern) at or after the start
  // it was last searched from; none when there is no further occurrence.
  struct Pattern {
    explicit Pattern(int prefixByte) : prefix(prefixByte) {}
    int prefix;  // the byte before the magic, or kNoPrefix
    bool searched = false;
    std::optional<std::size_t> next;
  };
  static constexpr int kNoPrefix = -1;

  std::optional<std::size_t> NextOccurrence(Pattern& pattern, std::size_t start) const;

  std::string_view text_;
  Pattern zeroPrefixed_{0x00};
  Pattern ffPrefixed_{0xFF};
  Pattern bare_{kNoPrefix};
};

}  // namespace kestrune
