#pragma once

// Pack header bytes and single stages run on a headless window with the
// fixed clock of the tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/app/ReportLog.h"
#include "kestrune/base/RunState.h"
#include "support/PeBuilder.h"
#include "support/Support.h"

namespace kestrune::test {

inline const std::string kZero(1, '\0');

struct HeaderFields {
  std::uint8_t version = 13;
  std::uint8_t format = 9;
  std::uint8_t method = 8;
  std::uint8_t level = 9;
  std::string sizeBytes = Bytes("00 10 00 00");  // 4096, little-endian
  std::uint8_t filter = 38;
};

// The 29 bytes a pack header is read from: the magic, version, format, method,
// level, 16 unused bytes, the original size and the filter.
inline std::string HeaderBytes(const HeaderFields& f = {}, std::string_view magic = "UPX!") {
  std::string h(29, '\0');
  Put(h, 0, magic);
  h[4] = static_cast<char>(f.version);
  h[5] = static_cast<char>(f.format);
  h[6] = static_cast<char>(f.method);
  h[7] = static_cast<char>(f.level);
  Put(h, 24, f.sizeBytes);
  h[28] = static_cast<char>(f.filter);
  return h;
}

// A log on a headless window, for one stage at a time.
struct StageLog {
  HeadlessWindow window{FixedClock};
  ReportLog log{window};

  // The entries written, without time stamps or line breaks.
  std::vector<std::string> Entries() const {
    std::vector<std::string> lines = Lines(log.text());
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
};

// A run state over the bytes, with hasUpxText as the run sets it.
inline RunState RunOver(const std::string& bytes) {
  RunState run;
  run.fileText = bytes;
  run.hasUpxText = bytes.find("UPX") != std::string::npos;
  return run;
}

}  // namespace kestrune::test
