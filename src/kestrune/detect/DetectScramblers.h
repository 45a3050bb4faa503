#pragma once

#include "kestrune/base/RunState.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/search/NeedleScanner.h"

namespace kestrune {

// Recognises the scramblers and protectors: sets run.findings.scramblerName
// (the last matching rule) and run.findings.loaderConfirmed (any matching marked rule).
void DetectScramblers(RunState& run, const ImageModel& image, NeedleScanner& needles);

}  // namespace kestrune
