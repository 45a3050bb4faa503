#pragma once

#include <string_view>

#include "kestrune/base/MessagePump.h"
#include "kestrune/base/RunState.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/search/NeedleScanner.h"

namespace kestrune {

// The one verdict line, leading blank included. After " UPX loader not found"
// the run goes straight to its closing steps.
std::string_view DecideLoaderVerdict(const RunState& run, const ImageModel& image,
                                     NeedleScanner& needles, MessagePump& pump);

// The file is a PE whose entry point does not begin with the byte 60, 61 or 80
// (an empty entryHex included) nor matches a 64-bit loader signature: a found
// loader is then marked " (Heuristic)".
bool EntryHeuristic(const ImageModel& image);

}  // namespace kestrune
