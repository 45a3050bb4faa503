#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The UPX releases known by version text and date, in lookup order (not sorted).
struct ReleaseTable {
  std::vector<std::string> releaseVersions;
  std::vector<std::string> releaseDates;
};

// Fills the table; called once when the window loads, before any run.
void BuildReleaseTable(ReleaseTable& table);

// The date of the first release whose version text equals `version` exactly.
std::optional<std::string> FindReleaseDate(const ReleaseTable& table, std::string_view version);

// The date of a release later than the built-in table, from the list of later
// releases; none when the list does not know the version either.
std::optional<std::string_view> FindLaterReleaseDate(std::string_view version);

}  // namespace kestrune
