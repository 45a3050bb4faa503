/*
 * Writes the decoded pack header to the report log, one entry for each field that holds something
 * to show. Empty names, a zero size and out-of-range numbers are left out, so a header in its
 * default state writes nothing.
 */
#include "kestrune/packheader/ReportPackHeader.h"

#include <string>

namespace kestrune {
namespace {

constexpr std::uint8_t kMinLevel = 1;
constexpr std::uint8_t kMaxLevel = 10;

void Entry(ReportLog& log, std::string_view label, std::string_view value) {
  std::string text = " ";
  text.append(label).append(value);
  log.appendLogEntry(text);
}

}  // namespace

void ReportPackHeader(const PackHeader& header, ReportLog& log) {
  // Version 0, which stands for no header found, falls below this range.
  if (header.version >= kMinPackHeaderVersion && header.version <= kMaxPackHeaderVersion) {
    Entry(log, "Version: ", std::to_string(header.version));
  }
  if (!header.fileTypeName.empty()) Entry(log, "File type: ", header.fileTypeName);
  if (!header.methodName.empty()) Entry(log, "Compression method: ", header.methodName);
  if (!header.filterName.empty()) Entry(log, "Filter: ", header.filterName);
  // A level byte of 0 or above 10 gets no entry.
  if (header.level >= kMinLevel && header.level <= kMaxLevel) {
    Entry(log, "Compression Level: ", std::to_string(header.level));
  }
  if (header.originalSize != 0) {
    Entry(log, "Original file size: ", std::to_string(header.originalSize) + " bytes");
  }
}

}  // namespace kestrune
