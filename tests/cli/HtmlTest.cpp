// `kestrune --html FILE`: the page beside the other outputs, put in place
// whole at the end, and refused where it would be one of the inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Cli.h"
#include "support/PageRecords.h"

namespace kestrune {
namespace {

using test::ReadFile;
namespace fs = std::filesystem;
using test::RunCli;
using test::WriteFile;

// Runs the command with --html and checks what the page holds, which names are left in the folders
// around it and what the run reports. The tests build their inputs in folders of their own under
// the temporary folder, so a listing taken after a run shows what that run added. PageRecords
// takes the records back out of the page, and the tests compare them with the lines of a --json
// run on the same inputs or with the fields a run must give.
const fs::path kPacked = fs::path(KESTRUNE_TEST_DATA) / "upx" / "upx423-gui-x64.exe";

// The names in a folder: a page left half-written would show here.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives names in no specified order, so they are sorted to compare equal with
  // a fixed list or an earlier listing. It does not descend: a subfolder counts as one name and
  // needs a call of its own.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<nlohmann::ordered_json> OrderedJsonLines(const std::string& out) {
  // Objects of ordered_json compare equal when their fields also come in the same order, so
  // comparing these records checks field order as well as values. A line that is not JSON makes
  // parse throw and fails the test.
  std::vector<nlohmann::ordered_json> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    records.push_back(nlohmann::ordered_json::parse(line));
  return records;
}

TEST(Html, ThePageHoldsTheRecordsOfTheJsonLines) {
  const fs::path dir = test::TempDir() / "html-written";
  fs::create_directories(dir / "out");
  fs::copy_file(kPacked, dir / "packed.exe");
  const fs::path plain = WriteFile("html-written/plain.bin", "no packer here");
  const std::vector<std::string> inputs = {(dir / "packed.exe").string(), plain.string(),
                                           (dir / "missing.exe").string()};
  // The page gets a folder apart from the inputs, so that the listing of "out" below can be a
  // single name.
  const fs::path page = dir / "out" / "report.html";

  std::vector<std::string> args = {"--json", "--html", page.string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const test::CliResult withPage = RunCli(args);
  std::vector<std::string> jsonArgs = {"--json"};
  jsonArgs.insert(jsonArgs.end(), inputs.begin(), inputs.end());
  const test::CliResult alone = RunCli(jsonArgs);
  EXPECT_EQ(withPage.status, 2) << "a missing input is an error, page or not";
  EXPECT_EQ(withPage.out, alone.out) << "standard output as without --html";
  EXPECT_EQ(withPage.err, alone.err);
  EXPECT_EQ(test::PageRecords(ReadFile(page)), OrderedJsonLines(alone.out));
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"report.html"})
      << "no temporary file left";

  // With time-stamped text reports, over the page of the last run: the
  // reports as printed without --html, the records as --json has them.
  setenv("LC_ALL", "C", 1);
  const test::CliResult text = RunCli({"--html", page.string(), inputs[0]});
  unsetenv("LC_ALL");
  EXPECT_EQ(text.status, 0) << text.err;
  // The whole output must be lines of a time, a space and text free of the bytes 01 and 02. The
  // outer + refuses empty output, and a last line without its newline does not match either.
  EXPECT_TRUE(std::regex_match(text.out, std::regex(R"(^(\d\d:\d\d:\d\d [^\n\x01\x02]*\n)+$)")))
      << text.out;
  std::string unstamped;
  std::istringstream lines(text.out);
  // Eight characters are the time alone. The space after it belongs to the report line: "12:34:56
  // Done" becomes " Done", as --no-timestamps prints it.
  for (std::string line; std::getline(lines, line);) unstamped += line.substr(8) + "\n";
  EXPECT_EQ(unstamped, RunCli({"--no-timestamps", inputs[0]}).out);
  EXPECT_EQ(test::PageRecords(ReadFile(page)), OrderedJsonLines(RunCli({"--json", inputs[0]}).out));
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"report.html"});
}

TEST(Html, ARefusedPageAnalysesNothingAndWritesNothing) {
  struct Refusal {
    const char* name;
    // The arguments are built by a function because the paths depend on a folder the loop makes
    // later, one for each case.
    std::function<std::vector<std::string>(const fs::path&)> args;  // given the case's folder
    const char* says;
  };
  const std::vector<Refusal> refusals = {
      {"the page is an input",
       [](const fs::path& d) {
         return std::vector<std::string>{"--html", (d / "a.exe").string(), (d / "a.exe").string()};
       },
       "is one of the inputs"},
      {"the same input by another path",
       [](const fs::path& d) {
         // As text this path differs from the input's, yet both lead to the same file, so
         // comparing strings would miss it. The folder "sub" must exist for the path to resolve.
         return std::vector<std::string>{"--html", (d / "sub" / ".." / "a.exe").string(),
                                         (d / "a.exe").string()};
       },
       "is one of the inputs"},
      {"the page is in a folder -r walks",
       [](const fs::path& d) {
         // No page.html exists yet: the place it would take is reason enough to refuse.
         return std::vector<std::string>{"-r", d.string(), "--html",
                                         (d / "sub" / "page.html").string()};
       },
       "which -r walks"},
      {"the page is the --files-from list",
       [](const fs::path& d) {
         return std::vector<std::string>{"--files-from", (d / "list").string(), "--html",
                                         (d / "list").string()};
       },
       "is the --files-from list"},
      {"the page is a folder",
       [](const fs::path& d) {
         return std::vector<std::string>{"--html", (d / "sub").string(), (d / "a.exe").string()};
       },
       "is a folder"},
      {"the page's folder is missing",
       [](const fs::path& d) {
         return std::vector<std::string>{"--html", (d / "none" / "page.html").string(),
                                         (d / "a.exe").string()};
       },
       "cannot write into"},
  };
  int n = 0;
  for (const Refusal& r : refusals) {
    const fs::path dir = test::TempDir() / ("html-refused-" + std::to_string(n++));
    fs::create_directories(dir / "sub");
    fs::copy_file(kPacked, dir / "a.exe");
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before the run reads it.
    std::ofstream(dir / "list") << (dir / "a.exe").string() << '\n';
    const std::vector<std::string> before = Names(dir);
    const test::CliResult result = RunCli(r.args(dir));
    EXPECT_EQ(result.status, 2) << r.name;
    EXPECT_EQ(result.out, "") << r.name << ": nothing analysed";
    EXPECT_TRUE(result.err.starts_with("kestrune: --html ")) << r.name << ": " << result.err;
    EXPECT_NE(result.err.find(r.says), std::string::npos) << r.name << ": " << result.err;
    EXPECT_EQ(Names(dir), before) << r.name;
    // The listing of dir shows "sub" as a bare name, so a page or temporary file inside it would
    // show here alone. The bytes of a.exe are compared next because overwriting it would leave the
    // names unchanged.
    EXPECT_TRUE(Names(dir / "sub").empty()) << r.name;
    EXPECT_EQ(ReadFile(dir / "a.exe"), ReadFile(kPacked)) << r.name;
  }
}

TEST(Html, AListedPathNamingThePageIsNotRead) {
  const fs::path dir = test::TempDir() / "html-listed";
  fs::create_directories(dir);
  fs::copy_file(kPacked, dir / "a.exe");
  const fs::path page = dir / "page.html";
  // This run puts a page in place first, so the list below names a file that exists and the second
  // run skips it for being the page, not for being missing.
  ASSERT_EQ(RunCli({"--html", page.string(), (dir / "a.exe").string()}).status, 0);
  std::ofstream(dir / "list") << (dir / "a.exe").string() << '\n' << page.string() << '\n';
  const test::CliResult result =
      RunCli({"--json", "--html", page.string(), "--files-from", (dir / "list").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("page.html: the page --html writes, not analysed"), std::string::npos)
      << result.err;
  const std::vector<nlohmann::ordered_json> records = test::PageRecords(ReadFile(page));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["verdict"], "UPX loader found");
  EXPECT_EQ(records[1]["status"], "skipped");
}

}  // namespace
}  // namespace kestrune
