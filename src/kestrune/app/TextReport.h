#pragma once

// The text report's lines, rendered from the findings record at the points of
// the run where the report takes them.

#include <string>

#include "kestrune/app/ReportLog.h"
#include "kestrune/base/Findings.h"

namespace kestrune {

// The pack header's entries worth showing, in their fixed order.
void ReportPackHeader(const PackHeader& header, ReportLog& log);

// " <scrambler> found", when a scrambler rule matched.
void ReportScrambler(const Findings& findings, ReportLog& log);

// " Loader version: ...", when there is a version to name.
void ReportLoaderVersion(const Findings& findings, ReportLog& log);

// The overlay line, time-stamped now and written later by the image report;
// empty when the file has no overlay.
std::string OverlayLine(const Findings& findings, ReportLog& log);

// The image lines, as far as the image report got.
void ReportImage(const Findings& findings, ReportLog& log);

// " ELF: ..." for an ELF file: machine, class, byte order, entry; then a
// packed one's original entry point, " OEP: ...".
void ReportElf(const Findings& findings, ReportLog& log);

// " Packed data: ..." where the packed data was looked into.
void ReportPackedData(const Findings& findings, ReportLog& log);

// One " Tampered: ..." line per change found.
void ReportTampering(const Findings& findings, ReportLog& log);

// The line of one change: what, where, the bytes found and expected.
std::string TamperingLine(const Tampering& tampering);

}  // namespace kestrune
