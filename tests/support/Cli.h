#pragma once

// Runs the built command line program, for whole-run tests of what users see.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Support.h"

namespace kestrune::test {

struct CliResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// kestrune ARGS...; standard error is caught in a file of the test folder.
// `input` becomes standard input (none: the test's own); `shellPrefix` runs
// before the program in the same shell (a ulimit, say).
inline CliResult RunCli(const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt,
                        const std::string& shellPrefix = "") {
  const std::filesystem::path errFile = TempDir() / "cli-stderr.txt";
  const std::filesystem::path inFile = TempDir() / "cli-stdin.txt";
  std::string command = shellPrefix + ShellQuote(KESTRUNE_CLI);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += " 2>" + ShellQuote(errFile.string());
  if (input) {
    std::ofstream(inFile, std::ios::binary | std::ios::trunc) << *input;
    command += " <" + ShellQuote(inFile.string());
  }
  CliResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errFile, std::ios::binary);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return result;
}

// The report of one file as `kestrune --no-timestamps FILE` prints it, line by line.
inline std::vector<std::string> CliReportLines(const std::filesystem::path& file) {
  const CliResult r = RunCli({"--no-timestamps", file.string()});
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace kestrune::test
