/*
 * Searches the file text for a needle on first request, then answers repeats from the remembered
 * result, hit or miss.
 */
#include "kestrune/detect/NeedleScanner.h"

#include "kestrune/detect/SignaturePatterns.h"

namespace kestrune {

bool NeedleScanner::Contains(FileNeedle needle) {
  const auto i = static_cast<std::size_t>(needle);
  if (!searched_[i]) {
    found_[i] = FileContains(fileText_, FileNeedleBytes(needle));
    searched_[i] = true;
  }
  return found_[i];
}

}  // namespace kestrune
