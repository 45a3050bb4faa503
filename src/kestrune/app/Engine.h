#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/WindowSystem.h"
#include "kestrune/packheader/ReleaseTable.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

inline constexpr std::string_view kCaption = "Kestrune 0.22 Public Relase";
inline constexpr std::string_view kInitialBoxText = "Drag a file into this window...\r\n";

// What lives as long as the window: its log, the image model, the conversion
// fields and the release table.
struct Engine {
  explicit Engine(WindowSystem& windowSystem) : window(windowSystem), log(windowSystem) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WindowSystem& window;
  ReportLog log;  // reportLog, the text of TXT1
  ImageModel image;
  ConversionFields conversion;
  ReleaseTable releases;
  bool running = false;  // runs are not re-entrant
};

// The window loads: the two-line banner in TXT1 (caption and "Drag a file
// into this window..."), then the release table.
void WindowLoads(Engine& engine, std::string_view caption = kCaption);

enum class RunOutcome {
  Finished,   // closed with " Done", copied to Text19
  Abandoned,  // stopped where it stood; the lines written so far stay
  Refused,    // another run was in progress; nothing was done
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Finished;
  std::string reason;  // why a run was abandoned, for the front end's own use
};

// The analysis run: examines one file and writes its whole report.
RunResult loadf(Engine& engine, const std::filesystem::path& ff);

// The closing steps of a run: collapse doubled breaks, " Done", copy to
// Text19, choose the box shown.
void CloseRun(Engine& engine);

}  // namespace kestrune
