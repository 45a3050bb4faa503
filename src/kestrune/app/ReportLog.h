#pragma once

#include <string>
#include <string_view>

#include "kestrune/app/WindowSystem.h"

namespace kestrune {

// The report log: the text of TXT1. Stages write it only through the three
// append operations; every write shows at once in TXT1.
class ReportLog {
 public:
  explicit ReportLog(WindowSystem& window) : window_(window) {}

  std::string timeStamp() { return window_.TimeOfDay(); }

  // timeStamp + text + "\r\n"
  void appendLogEntry(std::string_view text);
  // "\r\n" + timeStamp + text
  void appendLogLine(std::string_view text);
  // text alone
  void appendLogText(std::string_view text);
  // Replaces the whole log (only the run's opening line does this).
  void Replace(std::string text);

  const std::string& text() const { return text_; }
  WindowSystem& window() { return window_; }
  void PumpMessages() { window_.PumpMessages(); }

 private:
  void Show() { window_.SetTxt1Text(text_); }

  WindowSystem& window_;
  std::string text_;
};

}  // namespace kestrune
