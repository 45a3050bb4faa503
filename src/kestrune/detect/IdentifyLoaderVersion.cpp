#include "kestrune/detect/IdentifyLoaderVersion.h"

#include "kestrune/detect/LoaderSignatureTable.h"
#include "kestrune/detect/SignaturePatterns.h"

namespace kestrune {

void IdentifyLoaderVersion(RunState& run, const ImageModel& image) {
  run.signatureVersion.clear();
  // No early exit: a later matching row overrides an earlier one.
  for (const LoaderSignature& row : LoaderSignatureTable) {
    if (MatchSignature(image.entryHex, row.pattern)) run.signatureVersion = row.label;
  }
}

}  // namespace kestrune
