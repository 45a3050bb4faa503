/*
 * Counts results as they arrive and renders the totals as text or JSON. A skipped result enters
 * only the file count and the skipped list; any other is either finished or abandoned, so these
 * three add up to the number of files. The counts sit in sorted maps, so the output order does not
 * depend on the order in which results came.
 */
#include "Summary.h"

#include <algorithm>

#include "json/RecordJson.h"

namespace kestrune::cli {

void Summary::Add(const FileResult& result) {
  ++files_;
  // Converted before it is stored, because dump() in nlohmann's library throws on invalid UTF-8 by
  // default.
  const std::string path = EscapeToUtf8(PathText(result.path));
  if (result.skipped) {
    skipped_.emplace_back(path, result.skipped->reason);
    return;
  }
  const Findings& f = result.findings;
  if (f.outcome == RunOutcome::Finished) {
    ++finished_;
  } else {
    // No return here: whatever an abandoned run did find is still counted below.
    abandoned_.emplace_back(path, f.error);
  }
  // The key leaves out the verdict's first character, so a verdict that is set must not be empty.
  if (f.verdict) ++verdicts_[f.verdict->substr(1)];
  if (f.loaderVersion) ++loaderVersions_[f.loaderVersion->Text()];
  if (!f.scramblerName.empty()) ++scramblers_[f.scramblerName];
  for (const Tampering& t : f.tampering) ++tampering_[t.kind];
  if (f.unpackedTo) ++unpacked_;
  if (!f.unpackError.empty()) notUnpacked_.emplace_back(path, f.unpackError);
  if (f.packHeader.version != 0) {
    const PackHeader& h = f.packHeader;
    // A method without a name is counted by number, 14 as "code 14".
    ++methods_[h.methodName.empty() ? "code " + std::to_string(h.method) : h.methodName];
  }
}

std::string Summary::Text() const {
  std::string out = "Summary: " + std::to_string(files_) + " files, " + std::to_string(finished_) +
                    " analysed, " + std::to_string(abandoned_.size()) + " abandoned, " +
                    std::to_string(skipped_.size()) + " skipped\n";
  const auto section = [&](const char* title, const Counts& counts) {
    if (counts.empty()) return;
    out += std::string(title) + ":\n";
    // The widest number sets the column: with counts 7 and 120 the width is 3, so 7 gets four
    // blanks before it and 120 gets two.
    std::size_t width = 0;
    for (const auto& entry : counts) width = std::max(width, std::to_string(entry.second).size());
    for (const auto& [name, count] : counts) {
      const std::string number = std::to_string(count);
      out += std::string(2 + width - number.size(), ' ') + number + "  " + name + "\n";
    }
  };
  section("Verdicts", verdicts_);
  section("Loader versions", loaderVersions_);
  section("Scramblers", scramblers_);
  section("Compression methods", methods_);
  section("Tampering", tampering_);
  // Says nothing when no program was written and no attempt failed.
  if (unpacked_ != 0 || !notUnpacked_.empty()) {
    out += "Unpacked: " + std::to_string(unpacked_) + " written, " +
           std::to_string(notUnpacked_.size()) + " failed\n";
  }
  const auto files = [&](const char* title, const auto& list) {
    if (list.empty()) return;
    out += std::string(title) + ":\n";
    for (const auto& [path, reason] : list) out += "  " + path + ": " + reason + "\n";
  };
  files("Skipped", skipped_);
  files("Abandoned", abandoned_);
  files("Not unpacked", notUnpacked_);
  return out;
}

nlohmann::ordered_json Summary::Json() const {
  using nlohmann::ordered_json;
  const auto files = [](const auto& list) {
    // Starts as an array so that an empty list comes out as [] and not null.
    ordered_json out = ordered_json::array();
    for (const auto& [path, reason] : list) out.push_back({{"path", path}, {"error", reason}});
    return out;
  };
  return ordered_json{
      {"summary", true},
      {"schema", kJsonSchema},
      {"files", files_},
      {"finished", finished_},
      {"abandoned", abandoned_.size()},
      {"skipped", skipped_.size()},
      {"verdicts", verdicts_},
      {"loader_versions", loaderVersions_},
      {"scramblers", scramblers_},
      {"methods", methods_},
      {"tampering", tampering_},
      {"unpacked", unpacked_},
      {"unpack_failed", notUnpacked_.size()},
      {"skipped_files", files(skipped_)},
      {"abandoned_files", files(abandoned_)},
      {"unpack_failed_files", files(notUnpacked_)},
  };
}

}  // namespace kestrune::cli
