#include "kestrune/detect/DecideLoaderVerdict.h"

#include <algorithm>
#include <string_view>

#include "kestrune/detect/LoaderSignatureTable.h"
#include "kestrune/detect/SignaturePatterns.h"
#include "kestrune/search/NeedleScanner.h"

namespace kestrune {
namespace {

constexpr std::string_view kFound = " UPX loader found";
constexpr std::string_view kFoundModified = " UPX loader found (Modified)";
constexpr std::string_view kFoundHeuristic = " UPX loader found (Heuristic)";
constexpr std::string_view kNotFound = Findings::kVerdictNotFound;
// The Modified line with the entry-point suffix (the plain one with it reads
// as kFoundHeuristic).
constexpr std::string_view kFoundModifiedEntryHeuristic =
    " UPX loader found (Modified) (Heuristic)";

// The magic is searched from this character on, so that the four characters
// before it always lie inside the file.
constexpr std::size_t kMarkerSearchFrom = 5;

// Where the loader evidence in the file leads the decision.
enum class Lead {
  Found,       // the loader's texts and code are all there
  MagicTest,   // loader code or a confirming scrambler: the magic tells plain from Modified
  MarkerTest,  // no loader code: the first "UPX!" and the signature label decide
};

Lead WeighLoaderEvidence(const RunState& run, NeedleScanner& file, MessagePump& pump) {
  if (run.findings.loaderConfirmed) return Lead::MagicTest;
  if (run.hasUpxText && file.Contains(FileNeedle::Upx0) && file.Contains(FileNeedle::Upx1) &&
      file.Contains(FileNeedle::S1)) {
    pump.PumpMessages();
    // A scrambler may have left the section names and the code but not the magic.
    return run.findings.scramblerName.empty() ? Lead::Found : Lead::MagicTest;
  }
  if (file.Contains(FileNeedle::S1) || file.Contains(FileNeedle::S2)) return Lead::MagicTest;
  if (run.hasUpxText && file.Contains(FileNeedle::Copyright) &&
      file.Contains(FileNeedle::UpxMagic) && file.Contains(FileNeedle::QuarinTebbet)) {
    return Lead::Found;
  }
  return Lead::MarkerTest;
}

// The four characters of headerText at 1-based positions markerPos - 4 to
// markerPos - 1; shorter, or empty, where they run past headerText's end.
std::string_view ReadMarkerWindow(std::string_view headerText, std::size_t markerPos) {
  const std::size_t first = markerPos - 5;  // 0-based; markerPos >= 5
  if (first >= headerText.size()) return {};
  return headerText.substr(first, 4);
}

}  // namespace

bool EntryHeuristic(const ImageModel& image) {
  if (image.notPe) return false;
  const std::string_view firstByte = std::string_view(image.entryHex).substr(0, 2);
  if (firstByte == "61" || firstByte == "60" || firstByte == "80") return false;
  for (const LoaderSignature& row : LoaderSignatureTable) {
    if (row.win64 && MatchSignature(image.entryHex, row.pattern)) return false;
  }
  return true;
}

std::string_view DecideLoaderVerdict(const RunState& run, const ImageModel& image,
                                     NeedleScanner& file, MessagePump& pump) {
  // A found line takes the entry-point suffix.
  const auto found = [&](bool plain) -> std::string_view {
    if (EntryHeuristic(image)) return plain ? kFoundHeuristic : kFoundModifiedEntryHeuristic;
    return plain ? kFound : kFoundModified;
  };

  if (run.elfMagicReplaced) return kFoundModified;

  switch (WeighLoaderEvidence(run, file, pump)) {
    case Lead::Found:
      return found(true);
    case Lead::MagicTest:
      pump.PumpMessages();
      return found(file.Contains(FileNeedle::UpxMagic));
    case Lead::MarkerTest:
      break;
  }

  const std::size_t markerPos =
      run.hasUpxText ? FindMagicIgnoringCase(run.fileText, kMarkerSearchFrom) : 0;
  const bool isPe = !image.notPe;
  // From here no line takes the entry-point suffix; where only the signature
  // label speaks for the loader, "(Heuristic)" is part of the line itself.
  std::string_view line;
  if (markerPos != 0) {
    if (IsNumericText(ReadMarkerWindow(run.headerText, markerPos))) {
      line = kFound;  // a version number stands before the magic
    } else if (isPe) {
      line = run.findings.signatureVersion.empty() ? kNotFound : kFoundHeuristic;
    } else {
      line = kFound;
    }
  } else {
    line = run.findings.signatureVersion.empty() ? kNotFound : kFoundHeuristic;
  }
  return line;
}

}  // namespace kestrune
