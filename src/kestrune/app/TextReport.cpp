#include "kestrune/app/TextReport.h"

#include <string_view>

namespace kestrune {
namespace {

constexpr std::uint8_t kMinLevel = 1;
constexpr std::uint8_t kMaxLevel = 10;

void Entry(ReportLog& log, std::string_view label, std::string_view value) {
  std::string text = " ";
  text.append(label).append(value);
  log.appendLogEntry(text);
}

void Line(ReportLog& log, std::string_view label, std::string_view value) {
  std::string text(label);
  text.append(value);
  log.appendLogLine(text);
}

}  // namespace

void ReportPackHeader(const PackHeader& header, ReportLog& log) {
  if (header.version >= kMinPackHeaderVersion && header.version <= kMaxPackHeaderVersion) {
    Entry(log, "Version: ", std::to_string(header.version));
  }
  if (!header.fileTypeName.empty()) Entry(log, "File type: ", header.fileTypeName);
  if (!header.methodName.empty()) Entry(log, "Compression method: ", header.methodName);
  if (!header.filterName.empty()) Entry(log, "Filter: ", header.filterName);
  if (header.level >= kMinLevel && header.level <= kMaxLevel) {
    Entry(log, "Compression Level: ", std::to_string(header.level));
  }
  if (header.originalSize != 0) {
    Entry(log, "Original file size: ", std::to_string(header.originalSize) + " bytes");
  }
}

void ReportScrambler(const Findings& findings, ReportLog& log) {
  if (!findings.scramblerName.empty()) log.appendLogEntry(" " + findings.scramblerName + " found");
}

void ReportLoaderVersion(const Findings& findings, ReportLog& log) {
  if (findings.loaderVersion)
    log.appendLogEntry(" Loader version: " + findings.loaderVersion->Text());
}

std::string OverlayLine(const Findings& findings, ReportLog& log) {
  if (!findings.overlayStart) return {};
  return log.timeStamp() + " Overlay data start at: " + findings.overlayStart->text + "h\r\n";
}

void ReportImage(const Findings& findings, ReportLog& log) {
  if (findings.entrySection) Line(log, " Entrypoint section: ", *findings.entrySection);
  if (findings.imageBase) Line(log, " Image Base: ", findings.imageBase->text);
  if (findings.sizeOfImage) Line(log, " Size Of Image: ", findings.sizeOfImage->text);
  if (!findings.oep) return;
  if (findings.unpacked) {
    log.appendLogLine(" Unpacked file");
  } else {
    Line(log, " Jmp to OEP: ", findings.oepJump->text);
  }
  Line(log, " OEP: ", findings.oep->text);
}

}  // namespace kestrune
