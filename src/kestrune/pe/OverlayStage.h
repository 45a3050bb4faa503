#pragma once

#include "kestrune/base/RunState.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Sets run.findings.overlayStart when the file is longer than its headers and
// sections. False when the stage failed (the run traps it and goes on).
bool OverlayStage(RunState& run, const ImageModel& image, ConversionFields& conversion);

}  // namespace kestrune
