#include "kestrune/pe/OverlayStage.h"

#include <cstdint>
#include <string>

namespace kestrune {

bool OverlayStage(RunState& run, const ImageModel& image, ConversionFields& conversion) {
  // 1024 header bytes plus every section's raw data.
  std::int64_t overlayStart = 1024;
  for (const SectionRecord& s : image.sections) {
    // A raw size held negative adds its absolute value; -2^31 has none.
    if (s.SizeOfRawData == INT32_MIN) return false;
    overlayStart +=
        s.SizeOfRawData < 0 ? -static_cast<std::int64_t>(s.SizeOfRawData) : s.SizeOfRawData;
  }
  conversion.conversionInput = std::to_string(overlayStart);
  decconv(conversion);
  const auto fileSize = static_cast<std::int64_t>(run.fileSize);
  if (fileSize > overlayStart && fileSize != overlayStart + 3072) {
    run.findings.overlayStart =
        HexValue{static_cast<std::uint64_t>(overlayStart), conversion.conversionOutput};
  }
  return true;
}

}  // namespace kestrune
