/*
 * Runs the same four inputs through a batch twice, once with no workers and once with two, and
 * expects equal results in input order. Reports pulls them through Batch::Next and flattens each
 * to one string, name first, so a lost, reordered or differently analysed input shows up as a
 * mismatch between vectors.
 */
#include <gtest/gtest.h>

#include "kestrune/app/Batch.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::TempDir;
using test::WriteFile;

// The reports of a batch over `paths`, in the order it hands them out.
std::vector<std::string> Reports(unsigned threads,
                                 const std::vector<std::filesystem::path>& paths) {
  std::size_t next = 0;
  Batch batch(
      threads,
      [&]() -> std::optional<BatchInput> {
        if (next == paths.size()) return std::nullopt;
        return BatchInput{paths[next++], std::nullopt};
      },
      [] { return std::string(); });
  std::vector<std::string> reports;
  FileResult result;
  // A Pending after ten seconds ends the loop just as Done does, so a stalled batch gives a short
  // list, which the size check or the comparison then catches.
  while (batch.Next(result, std::chrono::seconds(10)) == Batch::Wait::Ready) {
    reports.push_back(result.path.filename().string() + ": " +
                      (result.skipped ? "skipped" : result.report));
  }
  return reports;
}

TEST(Batch, WithoutWorkersTheCallersThreadGivesWhatWorkersGive) {
  const std::vector<std::filesystem::path> paths = {
      WriteFile("batch/one.exe", "MZ"), TempDir() / "batch/missing.exe",
      WriteFile("batch/two.bin", "UPX!\x0D"), TempDir() / "batch"};
  const std::vector<std::string> onCaller = Reports(0, paths);
  ASSERT_EQ(onCaller.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(onCaller[i].substr(0, onCaller[i].find(':')), paths[i].filename().string());
  }
  EXPECT_EQ(onCaller[1], "missing.exe: skipped");
  EXPECT_NE(onCaller[0].find("Open file: one.exe"), std::string::npos);
  EXPECT_EQ(onCaller, Reports(2, paths));
}

}  // namespace
}  // namespace kestrune
