#pragma once

#include "kestrune/base/RunState.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

// Names the UPX loader release range from the code at the entry point:
// sets run.findings.signatureVersion (empty when no signature matches).
void IdentifyLoaderVersion(RunState& run, const ImageModel& image);

}  // namespace kestrune
