#pragma once

#include <string_view>

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/RunState.h"
#include "kestrune/detect/NeedleScanner.h"
#include "kestrune/packheader/ReleaseTable.h"

namespace kestrune {

// Writes the " Loader version: " line, when there is a version to name.
void ReportLoaderVersion(const RunState& run, const ReleaseTable& releases, NeedleScanner& needles,
                         ReportLog& log);

// Whether the decimal number at the start of `text` is greater than `whole`:
// leading blanks skipped, an optional sign, digits with at most one "." as the
// decimal point (whatever the user's locale), reading up to the first
// character that cannot continue it; a text that starts with no number is 0.
// Exact, however many digits the text has.
bool LeadingValueAbove(std::string_view text, unsigned whole);

}  // namespace kestrune
