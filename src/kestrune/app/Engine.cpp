#include "kestrune/app/Engine.h"

#include <fstream>
#include <new>
#include <optional>
#include <system_error>

#include "kestrune/app/FileName.h"
#include "kestrune/app/TextReport.h"
#include "kestrune/base/RunState.h"
#include "kestrune/detect/DecideLoaderVerdict.h"
#include "kestrune/detect/DetectScramblers.h"
#include "kestrune/detect/IdentifyLoaderVersion.h"
#include "kestrune/packheader/FindLoaderVersion.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/ImageReport.h"
#include "kestrune/pe/OverlayStage.h"

namespace kestrune {
namespace {

// Reads the whole regular file into one buffer, every byte unchanged; none
// when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& reason) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "cannot open the file";
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || !in) {
    reason = "cannot take the file's length";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (length > 0 && !in.read(bytes.data(), length)) {
    reason = "cannot read the file";
    return std::nullopt;
  }
  return bytes;
}

// Marks the engine busy for the length of one run.
class RunGuard {
 public:
  explicit RunGuard(Engine& engine) : engine_(engine) { engine_.running = true; }
  ~RunGuard() { engine_.running = false; }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  Engine& engine_;
};

std::string CollapseDoubledBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "\r\n\r\n") == 0) {
      out.append("\r\n");
      i += 4;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::size_t CountBreaks(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

// Every stage after reading, over the file's bytes; the text report is
// rendered from the findings as the stages make them.
void RunStages(Engine& engine, RunState& run, std::string bytes) {
  ReportLog& log = engine.log;
  ImageModel& image = engine.image;
  Findings& findings = run.findings;

  // One buffer serves as the image's bytes and as fileText.
  run.fileSize = bytes.size();
  image.entryHex.clear();
  LoadImage(image, std::move(bytes));
  findings.fileSize = run.fileSize;
  findings.isPe = !image.notPe;
  if (!image.notPe) findings.imageKind = image.kind == ImageKind::Pe32Plus ? "PE32+" : "PE32";
  run.fileText = image.fileBytes;
  // The run's one scanner for the fixed whole-file needles of every stage.
  NeedleScanner needles(run.fileText);
  run.hasUpxText = needles.Contains(FileNeedle::Upx);
  run.headerText = run.fileText.substr(0, kHeaderTextLength);

  // PE images only: loader signatures, scramblers, the overlay start.
  if (!image.notPe) {
    IdentifyLoaderVersion(run, image);
    DetectScramblers(run, image, needles);
    // Trap 1: a failing overlay stage only loses its line.
    if (OverlayStage(run, image, engine.conversion)) {
      run.pendingOverlayLine = OverlayLine(findings, log);
    }
  }

  ReadPackHeader(run, engine.window);

  findings.verdict = DecideLoaderVerdict(run, image, needles, engine.window);
  log.appendLogEntry(*findings.verdict);
  if (!findings.loaderFound()) return;

  ReportPackHeader(findings.packHeader, log);
  ReportScrambler(findings, log);
  FindLoaderVersion(run, engine.releases, needles, engine.window);
  ReportLoaderVersion(findings, log);

  log.PumpMessages();
  if (image.notPe) return;
  log.appendLogText(run.pendingOverlayLine);
  // Trap 2 is inside: a failure after the jump is located keeps the facts so far.
  ImageReport(run, image, engine.conversion, engine.window);
  ReportImage(findings, log);
}

// One whole run: the opening line, reading (by `read`, which gives the bytes
// or none with the reason), the stages and the closing steps.
template <typename Read>
RunResult Run(Engine& engine, const std::filesystem::path& path, std::string fileName, Read read) {
  if (engine.running) {
    engine.findings = {};
    engine.findings.outcome = RunOutcome::Refused;
    engine.findings.error = "another run is in progress";
    return {RunOutcome::Refused, engine.findings.error};
  }
  RunGuard guard(engine);
  RunState run;
  run.filePath = path;
  run.findings.fileName = std::move(fileName);
  Findings& findings = run.findings;
  try {
    engine.log.Replace(engine.log.timeStamp() + " Open file: " + findings.fileName + "\r\n");
    engine.window.ShowTxt1(true);
    engine.log.PumpMessages();

    if (std::optional<std::string> bytes = read(findings.error)) {
      RunStages(engine, run, std::move(*bytes));
      CloseRun(engine);
    } else {
      findings.outcome = RunOutcome::Abandoned;
    }
  } catch (const std::bad_alloc&) {
    // A file too large to hold in memory: abandoned like an unreadable one.
    engine.window.ShowTxt1(true);
    findings.outcome = RunOutcome::Abandoned;
    findings.error = "not enough memory to hold the file";
  }
  engine.findings = std::move(run.findings);
  return {engine.findings.outcome, engine.findings.error};
}

}  // namespace

void WindowLoads(Engine& engine, std::string_view caption) {
  std::string banner = engine.log.timeStamp();
  banner.append(" ").append(caption).append("\r\n");
  banner.append(engine.log.timeStamp()).append(" Drag a file into this window...");
  engine.log.Replace(std::move(banner));
  BuildReleaseTable(engine.releases);
}

void CloseRun(Engine& engine) {
  ReportLog& log = engine.log;
  log.Replace(CollapseDoubledBreaks(log.text()));
  if (log.text().ends_with("\r\n")) {
    log.appendLogText(log.timeStamp() + " Done");
  } else {
    log.appendLogLine(" Done");
  }
  engine.window.SetText19Text(log.text());
  engine.window.ShowTxt1(CountBreaks(log.text()) <= 10);
}

RunResult loadf(Engine& engine, const std::filesystem::path& ff) {
  return Run(engine, ff, FileNameOf(ff),
             [&](std::string& reason) { return ReadWholeFile(ff, reason); });
}

RunResult AnalyseBytes(Engine& engine, std::string_view fileName, std::string bytes) {
  return Run(engine, std::filesystem::path(), ShownFileName(fileName),
             [&](std::string&) { return std::optional<std::string>(std::move(bytes)); });
}

}  // namespace kestrune
