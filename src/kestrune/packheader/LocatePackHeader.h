#pragma once

#include <cstddef>
#include <cstdint>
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

// The stage's whole search: LocatePackHeader asked again and again, from the
// byte after each rejected candidate on, until a candidate's version byte
// (four bytes after its magic) lies in lowest..highest. The offset of that
// magic, or none. The three patterns are scanned together, judging their
// candidates as they go, so however many candidates are rejected the file is
// read once, after a lighter read up to its first magic that counts.
std::optional<std::size_t> LocateAcceptedPackHeader(std::string_view fileText, std::uint8_t lowest,
                                                    std::uint8_t highest);

}  // namespace kestrune
