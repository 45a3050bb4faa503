#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/app/ReportLog.h"
#include "kestrune/app/WindowSystem.h"
#include "kestrune/base/FileSource.h"
#include "kestrune/base/Findings.h"
#include "kestrune/base/Version.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/packheader/ReleaseTable.h"
#include "kestrune/pe/Conversion.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

inline constexpr std::string_view kCaption = "Kestrune " KESTRUNE_VERSION_TEXT " Public Relase";
inline constexpr std::string_view kInitialBoxText = "Drag a file into this window...\r\n";

// What a caller may choose for every run.
struct RunOptions {
  // Where a repaired copy of each tampered file goes, if anywhere.
  std::optional<std::filesystem::path> repairTo;
  // Where the original program of each packed file goes, if anywhere.
  std::optional<std::filesystem::path> unpackTo;
  // Whether packed data is decompressed (the integrity check, an ELF
  // file's original program, the exact repair; unpacking decompresses
  // anyway), and how much output all the blocks of one file may claim
  // before they are judged implausible, which also bounds what unpacking
  // writes.
  bool decompress = true;
  std::uint64_t maxUnpacked = kDefaultMaxUnpacked;
};

// What lives as long as the window: its log, the image model, the conversion
// fields, the release table, the buffer small files are read into, and the
// findings of the latest run.
struct Engine {
  explicit Engine(WindowSystem& windowSystem) : window(windowSystem), log(windowSystem) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WindowSystem& window;
  ReportLog log;  // reportLog, the text of TXT1
  ImageModel image;
  ConversionFields conversion;
  ReleaseTable releases;
  ReadBuffer readBuffer;  // small files are read into it, run after run
  Findings findings;      // what the latest run learned, as far as it got
  // The file those findings are of, read again to save what they allow;
  // empty when the run's bytes came from memory.
  std::filesystem::path findingsFile;
  bool running = false;  // runs are not re-entrant
  // A run may share a large file's passes with a second thread; off where
  // other runs already keep the cores busy.
  bool helperThread = true;
  RunOptions options;
};

// The window loads: the two-line banner in TXT1 (caption and "Drag a file
// into this window..."), then the release table.
void WindowLoads(Engine& engine, std::string_view caption = kCaption);

struct RunResult {
  RunOutcome outcome = RunOutcome::Finished;
  std::string reason;  // why a run was abandoned, for the front end's own use
};

// The analysis run: examines one file and writes its whole report.
RunResult loadf(Engine& engine, const std::filesystem::path& ff);

// The same run over bytes already in memory, reported under the given file
// name (for callers that hold the bytes, not a path).
RunResult AnalyseBytes(Engine& engine, std::string_view fileName, std::string bytes);

// The closing steps of a run: collapse doubled breaks, " Done", copy to
// Text19, choose the box shown.
void CloseRun(Engine& engine);

}  // namespace kestrune
