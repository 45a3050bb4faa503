#pragma once

#include "kestrune/app/RunState.h"
#include "kestrune/detect/NeedleScanner.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Recognises the scramblers and protectors: sets run.scramblerName (the last
// matching rule) and run.loaderConfirmed (any matching marked rule).
void DetectScramblers(RunState& run, const ImageModel& image, NeedleScanner& needles);

}  // namespace kestrune
