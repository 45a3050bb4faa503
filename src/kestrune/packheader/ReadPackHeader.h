#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"

namespace kestrune {

// The pack header stage: pumps the window's messages, then finds and decodes
// the pack header into run.packHeader (version 0 when none).
void ReadPackHeader(RunState& run, ReportLog& log);

}  // namespace kestrune
