// Placeholders until the pack header stages land: they find nothing.
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/packheader/ReleaseTable.h"
#include "kestrune/packheader/ReportLoaderVersion.h"
#include "kestrune/packheader/ReportPackHeader.h"

namespace kestrune {
void ReadPackHeader(RunState& run, ReportLog& log) {
  log.PumpMessages();
  // Assigning a fresh value discards any header that an earlier read left in the shared run state,
  // so later stages see an empty one.
  run.packHeader = {};
}
void ReportPackHeader(const PackHeader&, ReportLog&) {}
void BuildReleaseTable(ReleaseTable&) {}
// The empty optional means no date was found.
std::optional<std::string> FindReleaseDate(const ReleaseTable&, std::string_view) { return {}; }
void ReportLoaderVersion(const RunState&, const ReleaseTable&, ReportLog&) {}
}  // namespace kestrune
