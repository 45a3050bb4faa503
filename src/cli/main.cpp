// kestrune [--no-timestamps] FILE...
// Analyses each file in order and prints its final report log.

#include <CLI/CLI.hpp>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "kestrune/app/Engine.h"
#include "kestrune/app/HeadlessWindow.h"

namespace {

// Why a path cannot be analysed, or empty when it names a regular file.
std::string NotAnalysable(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return error.message();
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return {};
    case std::filesystem::file_type::not_found:
      return "No such file or directory";
    case std::filesystem::file_type::directory:
      return "Is a directory";
    default:
      return "not a regular file";
  }
}

// The log as lines ended by "\n".
std::string PrintableReport(const std::string& log) {
  std::string out;
  out.reserve(log.size() + 1);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    out.push_back(log[i]);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_TIME, "");

  CLI::App app{
      "Reports what a file tells about its packing with UPX: the loader and its release range,\n"
      "scramblers and protectors, the pack header, the packer version and PE image facts.",
      "kestrune"};
  bool noTimestamps = false;
  std::vector<std::string> files;
  app.add_flag("--no-timestamps", noTimestamps, "Print every line without its leading time stamp");
  app.add_option("FILE", files, "Files to analyse, in order")->required();
  app.set_version_flag("--version", "kestrune 0.22");
  CLI11_PARSE(app, argc, argv);

  kestrune::HeadlessWindow window(
      noTimestamps ? std::function<std::string()>([] { return std::string(); })
                   : std::function<std::string()>(kestrune::LocalTimeOfDay));
  kestrune::Engine engine(window);
  kestrune::WindowLoads(engine);

  int status = 0;
  bool printedOne = false;
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    if (const std::string reason = NotAnalysable(path); !reason.empty()) {
      std::cerr << "kestrune: " << file << ": " << reason << '\n';
      status = 2;
      continue;
    }
    const kestrune::RunResult result = kestrune::loadf(engine, path);
    if (printedOne) std::cout << '\n';
    std::cout << PrintableReport(engine.log.text()) << std::flush;
    printedOne = true;
    if (result.outcome != kestrune::RunOutcome::Finished) {
      std::cerr << "kestrune: " << file << ": analysis abandoned: " << result.reason << '\n';
      if (status == 0) status = 1;
    }
  }
  return status;
}
