#include "kestrune/app/Engine.h"

#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "kestrune/app/Copies.h"
#include "kestrune/app/FileName.h"
#include "kestrune/app/TextReport.h"
#include "kestrune/base/RunState.h"
#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/detect/DecideLoaderVerdict.h"
#include "kestrune/detect/DetectScramblers.h"
#include "kestrune/detect/IdentifyLoaderVersion.h"
#include "kestrune/packheader/FindLoaderVersion.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/ImageReport.h"
#include "kestrune/pe/OverlayStage.h"
#include "kestrune/search/SecondThread.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/unpack/DescribePe.h"
#include "kestrune/unpack/Unpack.h"

namespace kestrune {
namespace {

// Smaller files are read into the engine's reused buffer, larger ones
// mapped: for a small file one read costs less than setting up and tearing
// down a mapping. The boundary is a first choice, not yet tuned.
constexpr std::uint64_t kMapFrom = std::uint64_t{1} << 20;

// Files from this size on share their passes with a second thread, up to
// the size the needle pass keeps in memory whole: past it the pass gives
// back what it has read, and a search from the end would fill memory again.
constexpr std::uint64_t kHelpedFrom = std::uint64_t{16} << 20;
constexpr std::uint64_t kHelpedUpTo = std::uint64_t{4} << 30;

// The jump search on the second thread has no window to keep responsive.
class NoPump final : public MessagePump {
 public:
  void PumpMessages() override {}
};

// The message of a run whose mapped file became shorter under it.
constexpr std::string_view kShrankMessage = "the file shrank while it was analysed";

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

// The packer's structure, read once: an ELF file's facts, and where the
// pack header stands; the packed data looked into (the blocks placed in the
// original where it is to be unpacked), and a Windows program's original
// described from it; then what was changed to stop unpacking.
DecodedData ReadStructure(RunState& run, const ImageModel& image, ByteView bytes,
                          const RunOptions& options, const PackedStructure& structure) {
  Findings& findings = run.findings;
  if (structure.elf) findings.elf = DescribePackedElf(structure);
  const PackedElfStructure* packed = structure.packedElf ? &*structure.packedElf : nullptr;
  if (packed) {
    run.structuralPackHeader = packed->layout.packHeader;
    run.elfMagicReplaced = packed->MagicReplaced(bytes);
  }
  return DecodeAndDiagnose(findings, bytes, image, structure, options);
}

// Every stage after reading, over the file's bytes; the text report is
// rendered from the findings as the stages make them.
void RunStages(Engine& engine, RunState& run, ByteView bytes, PassWindow* window,
               const std::filesystem::path& source) {
  ReportLog& log = engine.log;
  ImageModel& image = engine.image;
  Findings& findings = run.findings;

  // One buffer serves as the image's bytes and as fileText.
  run.fileSize = bytes.size();
  image.entryHex.clear();
  LoadImage(image, bytes);
  findings.fileSize = run.fileSize;
  findings.isPe = !image.notPe;
  if (!image.notPe) findings.imageKind = image.kind == ImageKind::Pe32Plus ? "PE32+" : "PE32";
  run.fileText = image.fileBytes;
  // The run's one scanner for the fixed whole-file needles of every stage.
  NeedleScanner needles(run.fileText, window);
  // A large file's passes share the cores: a second thread searches the
  // pack header and an image's final jump ahead (these read only the bytes
  // and the image model), then scans strides of the needle pass while this
  // one scans the others.
  struct {
    std::optional<std::size_t> packHeader;
    DoneSignal packHeaderDone;
    std::optional<OepJumpSearch> jump;
  } ahead;
  std::jthread helper;
  if (engine.helperThread && bytes.size() >= kHelpedFrom && bytes.size() <= kHelpedUpTo &&
      HasSecondCore()) {
    helper = StartSecondThread([&ahead, &image, &needles, text = run.fileText] {
      ahead.packHeader = LocateStagePackHeader(text);
      ahead.packHeaderDone.Raise();
      if (!image.notPe) {
        NoPump none;
        ahead.jump = SearchOepJump(text, image, none);
      }
      needles.Help();
    });
  }
  run.hasUpxText = needles.Contains(FileNeedle::Upx);
  run.headerText = run.fileText.substr(0, kHeaderTextLength);
  const PackedStructure structure = ReadPackedStructure(bytes, image);
  {
    DecodedData decoded = ReadStructure(run, image, bytes, engine.options, structure);
    // The original program is written now: its bytes need not outlive the
    // decoding while the report goes on.
    if (engine.options.unpackTo && (structure.packedElf || structure.pe)) {
      WriteUnpackedCopy(
          findings, Unpack(bytes, image, structure, std::move(decoded), engine.options.maxUnpacked),
          *engine.options.unpackTo, source);
    }
  }

  // PE images only: loader signatures, scramblers, the overlay start.
  if (!image.notPe) {
    IdentifyLoaderVersion(run, image);
    DetectScramblers(run, image, needles);
    // Trap 1: a failing overlay stage only loses its line.
    if (OverlayStage(run, image, engine.conversion)) {
      run.pendingOverlayLine = OverlayLine(findings, log);
    }
  }

  if (helper.joinable()) ahead.packHeaderDone.Wait();
  ReadPackHeader(run, engine.window, helper.joinable() ? &ahead.packHeader : nullptr);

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
  if (helper.joinable()) helper.join();
  ImageReport(run, image, engine.conversion, engine.window, ahead.jump ? &*ahead.jump : nullptr);
  ReportImage(findings, log);
}

// The file's bytes for one run: read into the engine's buffer, mapped, or
// owned by the caller.
struct RunBytes {
  ByteView bytes;
  std::optional<MappedFile> mapped;
};

std::optional<RunBytes> OpenFile(Engine& engine, const std::filesystem::path& path,
                                 std::string& reason) {
  const std::optional<std::uint64_t> size = RegularFileSize(path, reason);
  if (!size) return std::nullopt;
  if (*size >= kMapFrom) {
    if (std::optional<MappedFile> mapped = MappedFile::Open(path, reason)) {
      const ByteView bytes = mapped->bytes();
      return RunBytes{bytes, std::move(mapped)};
    }
  }
  if (const std::optional<ByteView> bytes = engine.readBuffer.Read(path, reason)) {
    return RunBytes{*bytes, std::nullopt};
  }
  return std::nullopt;
}

// One whole run: the opening line, reading (by `open`, which gives the bytes
// or none with the reason), the stages and the closing steps.
template <typename Open>
RunResult Run(Engine& engine, const std::filesystem::path& path, std::string fileName, Open open) {
  if (engine.running) {
    engine.findings = {};
    engine.findingsFile.clear();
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

    if (std::optional<RunBytes> file = open(findings.error)) {
      const std::filesystem::path source =
          path.empty() ? std::filesystem::path(findings.fileName) : path;
      RunStages(engine, run, file->bytes, file->mapped ? &*file->mapped : nullptr, source);
      // Past the lines of every stage, whichever way the stages ended.
      ReportElf(findings, engine.log);
      ReportPackedData(findings, engine.log);
      ReportTampering(findings, engine.log);
      if (engine.options.repairTo) {
        WriteRepairedCopy(findings, file->bytes, *engine.options.repairTo, source);
      }
      engine.image.fileBytes = {};  // the bytes go with the run
      if (file->mapped && file->mapped->Shrank()) {
        findings.outcome = RunOutcome::Abandoned;
        findings.error = kShrankMessage;
      } else {
        CloseRun(engine);
      }
    } else {
      findings.outcome = RunOutcome::Abandoned;
    }
  } catch (const std::bad_alloc&) {
    // A file too large to hold in memory: abandoned like an unreadable one.
    engine.window.ShowTxt1(true);
    findings.outcome = RunOutcome::Abandoned;
    findings.error = "not enough memory to hold the file";
  }
  engine.log.ShowPending();
  engine.findings = std::move(run.findings);
  engine.findingsFile = path;
  return {engine.findings.outcome, engine.findings.error};
}

}  // namespace

void WindowLoads(Engine& engine, std::string_view caption) {
  std::string banner = engine.log.timeStamp();
  banner.append(" ").append(caption).append("\r\n");
  banner.append(engine.log.timeStamp()).append(" Drag a file into this window...");
  engine.log.Replace(std::move(banner));
  engine.log.ShowPending();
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
  log.ShowPending();
  engine.window.SetText19Text(log.text());
  engine.window.ShowTxt1(CountBreaks(log.text()) <= 10);
}

RunResult loadf(Engine& engine, const std::filesystem::path& ff) {
  return Run(engine, ff, FileNameOf(ff),
             [&](std::string& reason) { return OpenFile(engine, ff, reason); });
}

RunResult AnalyseBytes(Engine& engine, std::string_view fileName, std::string bytes) {
  return Run(engine, std::filesystem::path(), ShownFileName(fileName), [&](std::string&) {
    return std::optional<RunBytes>(RunBytes{ByteView(std::string_view(bytes)), std::nullopt});
  });
}

}  // namespace kestrune
