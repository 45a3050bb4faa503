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

std::string LogTextFromFileBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
      out.push_back('.');
    } else if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace kestrune
