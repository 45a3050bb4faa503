#pragma once

#include <bitset>
#include <string_view>

#include "kestrune/base/FileNeedles.h"
#include "kestrune/base/FileSource.h"

namespace kestrune {

// Answers FileContains for the needles of FileNeedleTable over one fileText;
// the run makes one and hands it to every stage that asks.
// The first question starts one pass over the file that looks for every
// needle at once and ends when all are found or the file is; every later
// question is answered from memory. This is the one place that scans the
// file for them.
class NeedleScanner {
 public:
  // `window`, when given, is told which bytes the pass reads next and which
  // it is done with (a large mapped file keeps little in memory).
  explicit NeedleScanner(std::string_view fileText, PassWindow* window = nullptr)
      : fileText_(fileText), window_(window) {}

  bool Contains(FileNeedle needle);

 private:
  void ScanAll();

  std::string_view fileText_;
  PassWindow* window_;
  bool scanned_ = false;
  std::bitset<kFileNeedleCount> found_;
};

}  // namespace kestrune
