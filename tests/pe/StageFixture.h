#pragma once

// One stage of the run on its own: a loaded image, its run state and a log on
// a headless window with the fixed clock.

#include <string>
#include <vector>

#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/app/ReportLog.h"
#include "kestrune/base/RunState.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"
#include "support/Support.h"

namespace kestrune::test {

struct StageFixture {
  explicit StageFixture(std::string file) {
    LoadImage(image, std::move(file));
    run.fileText = image.fileBytes;
    run.fileSize = image.fileBytes.size();
    run.headerText = run.fileText.substr(0, kHeaderTextLength);
  }
  std::vector<std::string> LogLines() const { return Lines(log.text()); }

  HeadlessWindow window{FixedClock};
  ReportLog log{window};
  ImageModel image;
  ConversionFields conversion;
  RunState run;
};

}  // namespace kestrune::test
