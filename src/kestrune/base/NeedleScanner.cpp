/*
 * Searches the file text once per needle, at the first question, and keeps the answer for repeats.
 */
#include "kestrune/base/NeedleScanner.h"

namespace kestrune {

bool NeedleScanner::Contains(FileNeedle needle) {
  const auto i = static_cast<std::size_t>(needle);
  if (!searched_[i]) {
    found_[i] = fileText_.find(FileNeedleBytes(needle)) != std::string_view::npos;
    searched_[i] = true;
  }
  return found_[i];
}

}  // namespace kestrune
