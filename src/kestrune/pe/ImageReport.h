#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrune/base/MessagePump.h"
#include "kestrune/base/RunState.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/search/ByteSearch.h"

namespace kestrune {

// A located jump to the original entry point: jumpPos is the 1-based position
// in fileText of the last byte of its 32-bit displacement.
struct OepJump {
  std::uint64_t jumpPos = 0;
  bool checkedJump = false;  // from the short search: must pass the range check
};

// The long form's search (push 0; cmp esp, eax; jnz; sub esp, -128; jmp),
// from the end of the file toward its start.
std::optional<OepJump> FindLongOepJump(std::string_view fileText);

// The short-form candidates (popad or pushad, then jmp) at or below the
// 1-based position `from`, one per Next(), toward the start of the file.
class ShortJumpWalk {
 public:
  ShortJumpWalk(std::string_view fileText, std::uint64_t from);
  std::optional<OepJump> Next();

 private:
  PatternWalk walk_;
};

enum class ImageReportEnd {
  Written,  // every image fact is set
  NoJump,   // no jump found: no image facts
  Trapped,  // a failure after the first candidate: the facts found so far stay
};

// Where the search for the loader's final jump ended: at an accepted jump
// (Written, with the address after its displacement and the OEP it leads
// to; a PE32 image's values are its signed integers, modulo 2^64), at no
// jump, or at a failure after the first candidate.
struct OepJumpSearch {
  ImageReportEnd end = ImageReportEnd::NoJump;
  std::uint64_t nextAddress = 0;
  std::uint64_t oep = 0;
};

// The search alone: integer arithmetic over the file's bytes and the image
// model, no text and no finding. A PE32 image is searched for the 32-bit
// loader's jumps, a PE32+ image for the 64-bit loader's only.
OepJumpSearch SearchOepJump(std::string_view fileText, const ImageModel& image, MessagePump& pump);

// Searches the loader's final jump, or takes the search `searched` made
// ahead, and sets the image facts of run.findings (entry section, image
// base, size of image, the jump and the OEP), in the order the report shows
// them, as far as it gets.
ImageReportEnd ImageReport(RunState& run, const ImageModel& image, ConversionFields& conversion,
                           MessagePump& pump, const OepJumpSearch* searched = nullptr);

}  // namespace kestrune
