#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"
#include "kestrune/detect/NeedleScanner.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Writes the one verdict line; false after " UPX loader not found", when the
// run goes straight to its closing steps.
bool DecideLoaderVerdict(const RunState& run, const ImageModel& image, NeedleScanner& needles,
                         ReportLog& log);

// The file is a PE whose entry point does not begin with the byte 60, 61 or 80
// (an empty entryHex included): a found loader is then marked " (Heuristic)".
bool EntryHeuristic(const ImageModel& image);

}  // namespace kestrune
