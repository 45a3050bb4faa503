#pragma once

#include <string_view>

#include "kestrune/base/MessagePump.h"
#include "kestrune/base/RunState.h"
#include "kestrune/packheader/ReleaseTable.h"
#include "kestrune/search/NeedleScanner.h"

namespace kestrune {

// Finds the packer version for the " Loader version: " line: sets
// run.findings.loaderVersion when there is a version to name, and
// run.findings.packerRelease when the file holds the version as text.
void FindLoaderVersion(RunState& run, const ReleaseTable& releases, NeedleScanner& needles,
                       MessagePump& pump);

// Whether the decimal number at the start of `text` is greater than `whole`:
// leading blanks skipped, an optional sign, digits with at most one "." as the
// decimal point (whatever the user's locale), reading up to the first
// character that cannot continue it; a text that starts with no number is 0.
// Exact, however many digits the text has.
bool LeadingValueAbove(std::string_view text, unsigned whole);

}  // namespace kestrune
