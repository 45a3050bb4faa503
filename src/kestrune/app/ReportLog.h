#pragma once

#include <string>
#include <string_view>

#include "kestrune/app/WindowSystem.h"

namespace kestrune {

// The report log: the text of TXT1. Stages write it only through the three
// append operations; every write shows at once in a TXT1 on the screen. For
// a window nobody sees, writes are collected and shown at the next pump or
// ShowPending, so a write costs no copy of the whole log.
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
  void PumpMessages() {
    ShowPending();
    window_.PumpMessages();
  }
  // Shows in TXT1 what was written since it last did.
  void ShowPending() {
    if (!pending_) return;
    pending_ = false;
    window_.SetTxt1Text(text_);
  }

 private:
  void Show() {
    pending_ = true;
    if (window_.ShowsLogLive()) ShowPending();
  }

  WindowSystem& window_;
  std::string text_;
  bool pending_ = false;
};

}  // namespace kestrune
