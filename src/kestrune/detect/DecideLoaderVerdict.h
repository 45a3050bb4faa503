#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Writes the one verdict line; false after " UPX loader not found", when the
// run goes straight to its closing steps.
bool DecideLoaderVerdict(const RunState& run, const ImageModel& image, ReportLog& log);

}  // namespace kestrune
