// What other tools rely on from `kestrune`: output form, several files,
// errors and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "support/Cli.h"
#include "support/PeBuilder.h"

namespace kestrune {
namespace {

using test::RunCli;
using test::WriteFile;

// Fixes the form of output that scripts depend on. Each test runs the program through RunCli and
// checks standard output, standard error and exit status separately; where a whole report matters,
// the expected text comes from a second run on a single file and not from a stored copy.
TEST(Cli, PrintsEachReportWithPlainLineBreaksAndOneEmptyLineBetween) {
  const auto a = WriteFile("cli/a.bin", "no packer here");
  const auto b = WriteFile("cli/b.bin", "nor here");
  const test::CliResult one = RunCli({"--no-timestamps", a.string()});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out.find('\r'), std::string::npos);
  EXPECT_TRUE(one.out.starts_with(" Open file: a.bin\n")) << one.out;
  EXPECT_TRUE(one.out.ends_with("\n Done\n")) << one.out;

  const test::CliResult two = RunCli({"--no-timestamps", a.string(), b.string()});
  const std::string bReport = RunCli({"--no-timestamps", b.string()}).out;
  // Each report ends with its own line break, so the one added here makes exactly one empty line.
  EXPECT_EQ(two.out, one.out + "\n" + bReport);
}

TEST(Cli, StampsEveryLineWithTheTimeOfDay) {
  const auto a = WriteFile("cli/stamped.bin", "plain");
  // Set in the test's own environment for the program to inherit, and removed straight after so
  // that later tests do not run under it.
  setenv("LC_ALL", "C", 1);
  const test::CliResult r = RunCli({a.string()});
  unsetenv("LC_ALL");
  ASSERT_EQ(r.status, 0);
  // The whole output has to match, so one line without a stamp fails, and so does empty output.
  const std::regex stamped(R"(^(\d\d:\d\d:\d\d [^\n]*\n)+$)");
  EXPECT_TRUE(std::regex_match(r.out, stamped)) << r.out;
}

TEST(Cli, PathsThatAreNotRegularFilesAreReportedOnStandardError) {
  const auto good = WriteFile("cli/good.bin", "fine");
  const auto fifo = test::TempDir() / "cli-fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, so the program has to look at
  // the file type first.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (test::TempDir() / "missing.exe").string();
  const test::CliResult r =
      RunCli({"--no-timestamps", missing, test::TempDir().string(), fifo.string(), good.string()});
  EXPECT_EQ(r.status, 2);
  // The three bad paths must leave no trace on standard output, not even a separating empty line.
  EXPECT_EQ(r.out, RunCli({"--no-timestamps", good.string()}).out);
  EXPECT_EQ(r.err, "kestrune: " + missing + ": No such file or directory\n" +
                       "kestrune: " + test::TempDir().string() + ": Is a directory\n" +
                       "kestrune: " + fifo.string() + ": not a regular file\n");
}

TEST(Cli, HelpVersionAndUsage) {
  const test::CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrune 0.22\n");
  const test::CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--no-timestamps"), std::string::npos);
  EXPECT_NE(RunCli({}).status, 0);  // FILE is required
}

}  // namespace
}  // namespace kestrune
