/*
 * Fills the run-time release table from the constant rows and looks up dates by exact version
 * text. The later releases stay out of that table and have their own lookup, so a caller can tell
 * which list knew a version.
 */
#include "kestrune/packheader/ReleaseTable.h"

#include <algorithm>

#include "kestrune/packheader/LaterReleaseRows.h"
#include "kestrune/packheader/ReleaseTableRows.h"

namespace kestrune {

void BuildReleaseTable(ReleaseTable& table) {
  // Clearing first keeps a second call from doubling the rows.
  table.releaseVersions.clear();
  table.releaseDates.clear();
  for (const ReleaseRow& row : kReleaseRows) table.releaseVersions.emplace_back(row.version);
  // Both loops walk the same rows, so index i names one release in both vectors.
  for (const ReleaseRow& row : kReleaseRows) table.releaseDates.emplace_back(row.date);
}

std::optional<std::string> FindReleaseDate(const ReleaseTable& table, std::string_view version) {
  // The shorter length bounds the search, so the two vectors are never read past their ends.
  const std::size_t rows = std::min(table.releaseVersions.size(), table.releaseDates.size());
  for (std::size_t i = 0; i < rows; ++i) {
    if (table.releaseVersions[i] == version) return table.releaseDates[i];
  }
  return std::nullopt;
}

std::optional<std::string_view> FindLaterReleaseDate(std::string_view version) {
  for (const ReleaseRow& row : kLaterReleaseRows) {
    if (row.version == version) return row.date;
  }
  return std::nullopt;
}

}  // namespace kestrune
