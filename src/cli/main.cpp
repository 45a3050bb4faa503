// kestrune: reports what files tell about their packing with UPX, as text
// reports or as JSON Lines, for one file or whole collections.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HtmlPage.h"
#include "Inputs.h"
#include "Progress.h"
#include "Summary.h"
#include "json/RecordJson.h"
#include "kestrune/app/Batch.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/base/Version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// With --exit-found, 0 and 1 answer whether a verdict was found, and only 2 keeps its meaning.
constexpr int kAllAnalysed = 0;
constexpr int kSomeAbandoned = 1;
constexpr int kError = 2;

constexpr const char* kExitStatuses =
    "Exit status: 0 when every file was analysed; 1 when some run was\n"
    "abandoned; 2 on a usage error, when some path could not be analysed,\n"
    "or a repaired copy, an unpacked program or the --html page could not\n"
    "be written.\n"
    "With --exit-found (grep's convention): 0 when some file got a found\n"
    "verdict, 1 when none did, 2 on any error.";

struct Options {
  bool noTimestamps = false;
  bool json = false;
  bool recursive = false;
  std::optional<std::string> filesFrom;
  bool nul = false;
  // hardware_concurrency may return 0 when the number is not known, so it is raised to at least 1.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  bool summary = false;
  bool exitFound = false;
  std::optional<std::string> repairTo;
  std::optional<std::string> unpackTo;
  std::optional<std::string> html;
  bool noDecompress = false;
  std::uint64_t maxUnpacked = kestrune::kDefaultMaxUnpacked;
  std::vector<std::string> files;
};

// The log as lines ended by "\n".
std::string PrintableReport(const std::string& log) {
  std::string out;
  out.reserve(log.size() + 1);
  for (std::size_t i = 0; i < log.size(); ++i) {
    // Drops a "\r" only right before "\n": "a\r\nb" becomes "a\nb\n", while a lone "\r" stays. An
    // empty log still gives one line end.
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    out.push_back(log[i]);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// Text reports carry time stamps, JSON records none. With --html beside
// stamped reports each stamp is marked, so that the page's records drop it
// as --json's have none; a report holds no control character of its own
// (text from a file or a name shows them as '.').
constexpr char kStampStart = '\x01';
constexpr char kStampEnd = '\x02';

// Serves as the batch's clock when markStamps is set; Unmarked and WithoutStamps later turn the
// one report into its two forms.
std::string MarkedTimeOfDay() {
  return kStampStart + kestrune::LocalTimeOfDay() + kStampEnd;
}

// The report as printed: the marks dropped, the stamps kept.
std::string Unmarked(const std::string& report) {
  std::string out;
  out.reserve(report.size());
  for (const char c : report) {
    if (c != kStampStart && c != kStampEnd) out += c;
  }
  return out;
}

// The report as --json has it: the marked stamps dropped.
std::string WithoutStamps(const std::string& report) {
  std::string out;
  out.reserve(report.size());
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report[i] == kStampStart) {
      const std::size_t end = report.find(kStampEnd, i);
      if (end != std::string::npos) {
        // The loop's own increment then steps past the end mark. Only the stamp goes, so a blank
        // after it stays, as in reports made without stamps; a start mark with no end mark is
        // copied as it is.
        i = end;
        continue;
      }
    }
    out += report[i];
  }
  return out;
}

kestrune::RunOptions RunOptions(const Options& options) {
  kestrune::RunOptions run;
  if (options.repairTo) run.repairTo = kestrune::cli::PathFromUtf8(*options.repairTo);
  if (options.unpackTo) run.unpackTo = kestrune::cli::PathFromUtf8(*options.unpackTo);
  run.decompress = !options.noDecompress;
  run.maxUnpacked = options.maxUnpacked;
  return run;
}

// How the batch went, for the exit status.
struct Tally {
  // Also set when a repair or an unpacking fails or the list cannot be opened, since these share
  // exit status 2.
  bool skipped = false;
  bool abandoned = false;
  bool found = false;
  bool pageFailed = false;

  // Errors outrank the rest. With one file abandoned and another found, the status is 1 normally
  // but 2 with --exit-found, where an abandoned run counts as an error too.
  int Status(bool exitFound) const {
    const bool error = skipped || pageFailed;
    if (exitFound) return error || abandoned ? kError : found ? 0 : 1;
    return error ? kError : abandoned ? kSomeAbandoned : kAllAnalysed;
  }
};

int Run(const Options& options) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& file : options.files) paths.push_back(kestrune::cli::PathFromUtf8(file));
  // The page is refused, or its file opened, before anything is analysed.
  std::unique_ptr<kestrune::cli::HtmlPage> page;
  if (options.html) {
    const std::filesystem::path target = kestrune::cli::PathFromUtf8(*options.html);
    std::optional<std::filesystem::path> list;
    // "-" passes through as a path; HtmlPageConflict leaves it out of the comparison, since it
    // means standard input.
    if (options.filesFrom) list = kestrune::cli::PathFromUtf8(*options.filesFrom);
    const std::optional<std::string> conflict =
        kestrune::cli::HtmlPageConflict(target, paths, options.recursive, list);
    if (conflict) {
      std::cerr << "kestrune: --html " << *options.html << ": " << *conflict << '\n';
      return kError;
    }
    page = std::make_unique<kestrune::cli::HtmlPage>(target);
    if (!page->error().empty()) {
      std::cerr << "kestrune: --html " << *options.html << ": " << page->error() << '\n';
      return kError;
    }
  }
  // Takes over paths, so the conflict check above has to come first.
  kestrune::cli::Inputs inputs(std::move(paths),
                               {options.recursive, options.filesFrom, options.nul});
  // The total reaches the progress line too, which then shows "3/10" instead of a bare count.
  kestrune::cli::Progress progress(!options.quiet && kestrune::cli::IsTerminal(stderr),
                                   inputs.total());
  kestrune::cli::Summary summary;
  Tally tally;
  const bool stdoutIsTerminal = kestrune::cli::IsTerminal(stdout);

  // Without time stamps (and in JSON, whose report lines carry none) every
  // line starts with its own blank.
  const bool stamped = !options.noTimestamps && !options.json;
  // False with --json, whose reports have no stamps to drop. When true, result.report holds the
  // marks until its record is made.
  const bool markStamps = stamped && page;
  // No more workers than files, when their number is known; one file (or
  // none) is analysed on this thread, without starting any.
  const unsigned threads =
      inputs.total()
          ? (*inputs.total() <= 1
                 ? 0u
                 : static_cast<unsigned>(std::min<std::size_t>(options.threads, *inputs.total())))
          : options.threads;
  // A listed path may still name the page: it is not read while written.
  const auto next = [&] {
    // The batch calls this for its inputs, using inputs and page by reference; both are declared
    // before the batch and so outlive it. An input that already has a problem keeps its own
    // reason.
    std::optional<kestrune::BatchInput> input = inputs.Next();
    if (page && input && !input->problem && page->Is(input->path)) {
      input->problem = kestrune::PathProblem{kestrune::PathProblem::Kind::Other,
                                             "the page --html writes, not analysed"};
    }
    return input;
  };
  kestrune::Batch batch(
      threads, next,
      markStamps ? kestrune::Batch::Clock(MarkedTimeOfDay)
      : stamped  ? kestrune::Batch::Clock(kestrune::LocalTimeOfDay)
                 : [] { return std::string(); },
      RunOptions(options));

  // Puts a blank line between reports but none before the first.
  bool printedReport = false;
  kestrune::FileResult result;
  for (;;) {
    // The wait is limited so that the elapsed time on the progress line moves on even while one
    // large file takes long; a quarter second is also the shortest time between two drawings.
    const kestrune::Batch::Wait wait = batch.Next(result, std::chrono::milliseconds(250));
    if (wait == kestrune::Batch::Wait::Done) break;
    if (wait == kestrune::Batch::Wait::Pending) {
      progress.Update(batch.progress());
      continue;
    }
    const std::string shownPath = kestrune::PathText(result.path);
    // The progress line gives way to whatever else reaches the terminal.
    const bool toStandardError =
        result.skipped || result.findings.outcome != kestrune::RunOutcome::Finished;
    // With standard output sent to a file and nothing to report on standard error, the line can
    // stay where it is.
    if (toStandardError || stdoutIsTerminal) progress.Clear();
    if (result.skipped) {
      tally.skipped = true;
      std::cerr << "kestrune: " << shownPath << ": " << result.skipped->reason << '\n';
    } else {
      // Once true it stays true, so one found file is enough for --exit-found.
      tally.found = tally.found || result.findings.loaderFound();
      if (!options.json) {
        if (printedReport) std::cout << '\n';
        // Only the printed copy loses its marks; the report itself keeps them, because the stamps
        // can be cut out further down only while they are marked.
        std::cout << PrintableReport(markStamps ? Unmarked(result.report) : result.report);
        printedReport = true;
      }
      if (!result.findings.repairError.empty()) {
        // Needed again here: a finished run with standard output redirected did not clear the line
        // above. When it is already cleared, the call does nothing.
        progress.Clear();
        tally.skipped = true;
        std::cerr << "kestrune: " << shownPath << ": not repaired: " << result.findings.repairError
                  << '\n';
      }
      if (!result.findings.unpackError.empty()) {
        progress.Clear();
        tally.skipped = true;
        std::cerr << "kestrune: " << shownPath << ": not unpacked: " << result.findings.unpackError
                  << '\n';
      }
      if (result.findings.outcome != kestrune::RunOutcome::Finished) {
        // The report was printed all the same, so an abandoned run shows its report as well as
        // this message.
        tally.abandoned = true;
        std::cerr << "kestrune: " << shownPath << ": analysis abandoned: " << result.findings.error
                  << '\n';
      }
    }
    if (options.json || page) {
      // Has to come after the printing, which still needs the stamps, and before RecordJson, whose
      // record must not have them.
      if (markStamps) result.report = WithoutStamps(result.report);
      const nlohmann::ordered_json record = kestrune::RecordJson(result);
      if (options.json) std::cout << record.dump() << '\n';
      if (page) page->Add(record);
    }
    // Flushed per file, so that a program reading a pipe gets each result as it comes and not when
    // the buffer fills.
    std::cout << std::flush;
    if (options.summary) summary.Add(result);
    // If the line was cleared for this result, it comes back at once; otherwise the usual interval
    // applies.
    progress.Update(batch.progress());
  }
  progress.Clear();
  // The list is opened only after the last argument has been taken, so whether that worked is
  // known only once the batch is done.
  if (inputs.listError()) {
    std::cerr << "kestrune: " << *options.filesFrom << ": " << *inputs.listError() << '\n';
    tally.skipped = true;
  }
  // Comes after the last Add, as it finishes the page. A failure here changes the exit status but
  // does not hold back the summary.
  if (page && !page->Commit()) {
    std::cerr << "kestrune: --html " << *options.html << ": " << page->error() << '\n';
    tally.pageFailed = true;
  }
  if (options.summary) {
    if (options.json) {
      // Goes to standard output as one more JSON line; the text form goes to standard error, so
      // that standard output holds nothing but reports.
      std::cout << summary.Json().dump() << '\n' << std::flush;
    } else {
      std::cerr << summary.Text();
    }
  }
  return tally.Status(options.exitFound);
}

#ifdef _WIN32
// The arguments as UTF-8, from the UTF-16 command line.
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  // Read from the system because argv holds the arguments in the active code page, which cannot
  // express every file name. The array comes in one block that LocalFree releases.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path path(wide[i]);
    out.push_back(kestrune::PathText(path));
  }
  LocalFree(wide);
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Only the time category follows the user's locale. Numbers keep the C locale, so "%.1f" in the
  // progress line has a point everywhere.
  std::setlocale(LC_TIME, "");
#ifdef _WIN32
  // Reports and JSON go out as UTF-8, byte for byte the same as elsewhere.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments = Utf8Arguments();
  std::vector<char*> pointers;
  // The pointers lead into the strings of arguments, which must therefore stay unchanged until
  // parsing is over.
  for (std::string& a : arguments) pointers.push_back(a.data());
  argc = static_cast<int>(pointers.size());
  argv = pointers.data();
#endif

  CLI::App app{
      "Reports what files tell about their packing with UPX: the loader and its\n"
      "release range, scramblers and protectors, the pack header, the packer\n"
      "version and PE image facts. One text report per file, or JSON Lines.",
      "kestrune"};
  app.get_formatter()->column_width(22);
  Options options;
  app.add_option("FILE", options.files, "Files (with -r also folders) to analyse, in order")
      ->type_name("");
  app.add_flag("--no-timestamps", options.noTimestamps, "No time of day before each line");
  app.add_flag("--json", options.json, "One JSON object per file (JSON Lines)");
  app.add_flag("-r,--recursive", options.recursive,
               "Walk folders in sorted order; links to folders\ninside them are not followed");
  app.add_option("--files-from", options.filesFrom,
                 "Also analyse the paths listed in FILE, one per\nline ('-': standard input)")
      ->type_name("FILE");
  app.add_flag("-0,--null", options.nul, "The list is NUL-separated (find -print0)");
  app.add_option("-p,--threads", options.threads,
                 "Analyse N files at a time (default: the number\nof cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u).description(""));
  app.add_flag("-q,--quiet", options.quiet, "No progress line on standard error");
  app.add_flag("--summary", options.summary,
               "At the end, counts per verdict, loader version,\nscrambler and method, and the "
               "files skipped\nor abandoned (on standard error; with --json\nas a last JSON line)");
  app.add_flag("--exit-found", options.exitFound,
               "Exit 0 when some file got a found verdict, 1\nwhen none did, 2 on any error");
  app.add_option("--repair-to", options.repairTo,
                 "Write a repaired copy of each tampered file\ninto DIR under its own name "
                 "(never over\nan existing file; the input is not changed)")
      ->type_name("DIR");
  app.add_option("--unpack-to", options.unpackTo,
                 "Write the original program of each packed file\ninto DIR under its own name, "
                 "byte for byte as\nthe packer's unpacker writes it, tampered\ncopies too "
                 "(never over an existing file)")
      ->type_name("DIR");
  app.add_option(
         "--html", options.html,
         "Also write one HTML page of all the files:\ncounts, charts and a table to sort and "
         "filter,\neach row opening the file's report and JSON;\nself-contained and offline, "
         "put in place\nwhole at the end")
      ->type_name("FILE");
  auto* noDecompress =
      app.add_flag("--no-decompress", options.noDecompress,
                   "Leave packed data alone: no integrity check,\nno original entry point of "
                   "ELF files, no\nexact p_blocksize repair (for fast triage)");
  // Giving both is a usage error. The other option is looked up by name here, so it must have been
  // added before this line.
  noDecompress->excludes("--unpack-to");
  // The suffixes count in steps of 1024, so 2K means 2048 bytes.
  app.add_option(
         "--max-unpacked", options.maxUnpacked,
         "Judge a file whose blocks claim more output\nthan SIZE in all implausible, "
         "without\ndecoding it, and unpack nothing larger\n(default 256M; suffixes K, M, G)")
      ->type_name("SIZE")
      ->transform(CLI::AsSizeValue(false));
  app.set_version_flag("--version", "kestrune " KESTRUNE_VERSION_TEXT);
  app.footer(kExitStatuses);
  try {
    app.parse(argc, argv);
    // Either source of inputs will do, so FILE itself cannot be marked as required. Thrown inside
    // the try, the error is reported like any other usage error; --help and --version leave parse
    // before this check.
    if (options.files.empty() && !options.filesFrom) {
      throw CLI::RequiredError("FILE or --files-from");
    }
  } catch (const CLI::CallForHelp& e) {
    // These requests derive from ParseError, so they are caught before it; otherwise asking for
    // help would end with status 2.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the message; the library's own exit code is dropped for the documented 2.
    app.exit(e);
    return kError;
  }
  return Run(options);
}
