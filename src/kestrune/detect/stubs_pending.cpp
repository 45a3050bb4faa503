// Placeholders until the loader identification stages land: they find nothing.
#include "kestrune/detect/DecideLoaderVerdict.h"
#include "kestrune/detect/DetectScramblers.h"
#include "kestrune/detect/IdentifyLoaderVersion.h"

namespace kestrune {
void IdentifyLoaderVersion(RunState& run, const ImageModel&) { run.signatureVersion.clear(); }
void DetectScramblers(RunState&, const ImageModel&) {}
bool DecideLoaderVerdict(const RunState&, const ImageModel&, ReportLog&) { return true; }
}  // namespace kestrune
