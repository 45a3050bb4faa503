#include "kestrune/detect/IdentifyLoaderVersion.h"

#include "kestrune/detect/LoaderSignatureTable.h"
#include "kestrune/detect/SignaturePatterns.h"

namespace kestrune {

void IdentifyLoaderVersion(RunState& run, const ImageModel& image) {
  std::string& signatureVersion = run.findings.signatureVersion;
  signatureVersion.clear();
  // No early exit: a later matching row overrides an earlier one.
  for (const LoaderSignature& row : LoaderSignatureTable) {
    if (MatchSignature(image.entryHex, row.pattern)) signatureVersion = row.label;
  }
}

}  // namespace kestrune
