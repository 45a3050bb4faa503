#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Prepares run.pendingOverlayLine when the file is longer than its headers
// and sections. False when the stage failed (the run traps it and goes on).
bool OverlayStage(RunState& run, const ImageModel& image, ReportLog& log,
                  ConversionFields& conversion);

}  // namespace kestrune
