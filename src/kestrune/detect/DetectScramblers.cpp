#include "kestrune/detect/DetectScramblers.h"

#include <algorithm>

#include "kestrune/detect/ScramblerRuleTable.h"
#include "kestrune/detect/SignaturePatterns.h"
#include "kestrune/search/NeedleScanner.h"

namespace kestrune {
namespace {

bool Holds(const RuleTest& test, const RunState& run, const ImageModel& image,
           NeedleScanner& file) {
  switch (test.kind) {
    case RuleTestKind::None:
      return true;
    case RuleTestKind::Section:
      return IsSection(image, test.text);
    case RuleTestKind::HexStartsWith:
      return HexStartsWith(image.entryHex, test.text);
    case RuleTestKind::HexContains:
      return HexContains(image.entryHex, test.text);
    case RuleTestKind::MatchSignature:
      return MatchSignature(image.entryHex, test.text);
    case RuleTestKind::FileContains:
      return file.Contains(test.needle);
    case RuleTestKind::NotFileContains:
      return !file.Contains(test.needle);
    case RuleTestKind::NoUpxText:
      return !run.hasUpxText;
  }
  return false;
}

}  // namespace

void DetectScramblers(RunState& run, const ImageModel& image, NeedleScanner& needles) {
  // No early exit: a later matching rule renames the tool, and any marked
  // match confirms the loader for good.
  for (const ScramblerRule& candidate : ScramblerRuleTable) {
    // all_of stops at the first failing test, so a whole-file search runs only
    // when the cheaper tests before it in the rule hold.
    const bool matches =
        std::all_of(candidate.condition.begin(), candidate.condition.end(),
                    [&](const RuleTest& test) { return Holds(test, run, image, needles); });
    if (!matches) continue;
    run.findings.scramblerName = candidate.label;
    if (candidate.mark == SetsLoaderConfirmed::Yes) run.findings.loaderConfirmed = true;
  }
}

}  // namespace kestrune
