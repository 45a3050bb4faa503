#pragma once

#include <bitset>
#include <string_view>

#include "kestrune/base/FileNeedles.h"

namespace kestrune {

// Answers FileContains for the needles of FileNeedleTable over one fileText;
// the run makes one and hands it to every stage that asks.
// A needle is searched only when first asked for, at most once per scanner, by
// one linear pass that stops at its first occurrence; later questions are
// answered from memory. This is the one place that scans the file for them, so
// a scan for several needles at once can replace it here alone.
class NeedleScanner {
 public:
  explicit NeedleScanner(std::string_view fileText) : fileText_(fileText) {}

  bool Contains(FileNeedle needle);

 private:
  std::string_view fileText_;
  std::bitset<kFileNeedleCount> searched_;
  std::bitset<kFileNeedleCount> found_;
};

}  // namespace kestrune
