#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"
#include "kestrune/packheader/ReleaseTable.h"

namespace kestrune {

// Writes the " Loader version: " line, when there is a version to name.
void ReportLoaderVersion(const RunState& run, const ReleaseTable& releases, ReportLog& log);

}  // namespace kestrune
