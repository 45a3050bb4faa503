#pragma once

#include "kestrune/app/ReportLog.h"
#include "kestrune/packheader/PackHeader.h"

namespace kestrune {

// Writes the pack header's entries worth showing, in their fixed order.
void ReportPackHeader(const PackHeader& header, ReportLog& log);

}  // namespace kestrune
