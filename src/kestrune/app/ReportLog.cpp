#include "kestrune/app/ReportLog.h"

#include <utility>

namespace kestrune {

void ReportLog::appendLogEntry(std::string_view text) {
  std::string stamp = timeStamp();
  text_.append(stamp).append(text).append("\r\n");
  Show();
}

void ReportLog::appendLogLine(std::string_view text) {
  std::string stamp = timeStamp();
  text_.append("\r\n").append(stamp).append(text);
  Show();
}

void ReportLog::appendLogText(std::string_view text) {
  text_.append(text);
  Show();
}

void ReportLog::Replace(std::string text) {
  text_ = std::move(text);
  Show();
}

}  // namespace kestrune
