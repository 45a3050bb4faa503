// Many files at once: the order of the output, the ways inputs come in,
// folders, and the exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Cli.h"
#include "support/RunFixtures.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using nlohmann::json;
using test::RunCli;
using test::WriteFile;

// Runs the command line program on groups of files and checks the order of its records, its ways
// of taking input, its exit statuses and its summary. Tests write their inputs to the temporary
// folder, pass the paths to RunCli and split the --json output here into one object per line.
// Paths then reduces those objects to their path fields, which is how order and completeness are
// compared. Several tests repeat a run with another worker count or option and compare the two
// results.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> objects;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    // Parsing throws on a line that is not valid JSON, so stray text among the records fails the
    // test.
    objects.push_back(json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return objects;
}

std::vector<std::string> Paths(const std::string& out) {
  std::vector<std::string> paths;
  for (const json& object : JsonLines(out)) paths.push_back(object["path"]);
  return paths;
}

TEST(Batch, OutputKeepsTheInputOrderWhateverTheSizes) {
  std::vector<std::string> args = {"--json", "-p", "2"};
  for (int i = 0; i < 8; ++i) {
    // Large and small files in turn: the small ones finish first.
    const std::size_t size = i % 2 == 0 ? (8u << 20) : 16;
    // Files 0, 2, 4 and 6 get 8 MiB of filler after the PE, files 1, 3, 5 and 7 only 16 bytes.
    args.push_back(WriteFile("order/" + std::to_string(i) + ".bin",
                             test::UpxStylePe() + std::string(size, 'U'))
                       .string());
  }
  const test::CliResult two = RunCli(args);
  ASSERT_EQ(two.status, 0) << two.err;
  // The first three arguments are options; from index 3 on, args is the list of files in the
  // expected order.
  EXPECT_EQ(Paths(two.out), std::vector<std::string>(args.begin() + 3, args.end()));
  // Replaces the value after -p. With one worker the output must be the same byte for byte.
  args[2] = "1";
  EXPECT_EQ(RunCli(args).out, two.out);
}

TEST(Batch, FilesFromStandardInputByLinesOrNulSeparated) {
  const std::string a = WriteFile("list/a.bin", "first").string();
  const std::string b = WriteFile("list/b c.bin", "second").string();
  // A line break inside the name: a list read by lines would split it in two, so only the
  // NUL-separated form can carry it.
  const std::string newline = WriteFile("list/new\nline.bin", "third").string();

  // The file a comes both as an argument and in the list, and must be reported twice: duplicates
  // are not merged.
  const test::CliResult lines = RunCli({"--json", "--files-from", "-", a}, b + "\n\n" + a + "\n");
  EXPECT_EQ(lines.status, 0) << lines.err;
  // The arguments first, then the list; empty lines name nothing.
  EXPECT_EQ(Paths(lines.out), (std::vector<std::string>{a, b, a}));

  // The NULs are added as characters. Added as a string literal, "\0" would count as empty and the
  // names would run together.
  const test::CliResult nul =
      RunCli({"--json", "-0", "--files-from", "-"}, newline + '\0' + b + '\0');
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(Paths(nul.out), (std::vector<std::string>{newline, b}));
  // The path field keeps the real name, while the report shows the line break as a dot, so that
  // the entry stays one line.
  EXPECT_EQ(JsonLines(nul.out)[0]["report"][0], " Open file: new.line.bin");

  const test::CliResult listFile =
      RunCli({"--json", "--files-from", WriteFile("list/list.txt", a + "\n").string()});
  EXPECT_EQ(Paths(listFile.out), std::vector<std::string>{a});
  const test::CliResult noList = RunCli({"--files-from", "/nonexistent/list.txt"});
  EXPECT_EQ(noList.status, 2);
  EXPECT_EQ(noList.err, "kestrune: /nonexistent/list.txt: No such file or directory\n");
}

TEST(Batch, RecursionWalksInSortedOrderAndFollowsNoLinkedFolder) {
  const auto root = test::TempDir() / "tree";
  // Created out of order, so creation order would not give the expected list.
  WriteFile("tree/b.bin", "b");
  WriteFile("tree/sub/a.bin", "a");
  WriteFile("tree/a.bin", "a");
  // Link targets are resolved from the folder that holds the link, so "../b.bin" in sub is
  // tree/b.bin.
  ASSERT_EQ(symlink("../b.bin", (root / "sub/file-link").c_str()), 0);
  // Points from sub back to tree itself; a walk that followed it would come round to the same
  // folders again.
  ASSERT_EQ(symlink("..", (root / "sub/loop").c_str()), 0);

  const test::CliResult walked = RunCli({"--json", "-r", root.string()});
  EXPECT_EQ(walked.status, 2);  // the linked folder could not be analysed
  const std::vector<json> objects = JsonLines(walked.out);
  EXPECT_EQ(Paths(walked.out),
            (std::vector<std::string>{
                (root / "a.bin").string(), (root / "b.bin").string(), (root / "sub/a.bin").string(),
                (root / "sub/file-link").string(), (root / "sub/loop").string()}));
  EXPECT_EQ(objects[3]["status"], "finished");  // a link to a file is followed
  EXPECT_EQ(objects[4]["status"], "skipped");
  EXPECT_EQ(walked.err, "kestrune: " + (root / "sub/loop").string() +
                            ": symbolic link to a folder, not followed\n");

  // A folder named without -r is a path that is no file; a link to a folder
  // named on the command line is followed.
  const test::CliResult flat = RunCli({"--json", root.string()});
  EXPECT_EQ(flat.err, "kestrune: " + root.string() + ": Is a directory\n");
  // The link leads to tree, so the walk finds the same five entries as before, among them the link
  // itself, which is again not followed.
  EXPECT_EQ(Paths(RunCli({"--json", "-r", (root / "sub/loop").string()}).out).size(), 5u);
}

// By default 0 means every input was analysed, whatever the verdicts. With --exit-found, 0 means a
// loader was found and 1 that none was. In both, 2 reports an unusable input or a usage error and
// outranks a found verdict, as found plus missing shows.
TEST(Batch, ExitStatusesInBothConventions) {
  const std::string found = WriteFile("status/found.exe", test::UpxStylePe()).string();
  const std::string plain = WriteFile("status/plain.txt", "plain").string();
  const std::string missing = (test::TempDir() / "status/missing").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;       // the default convention
    int statusFound;  // with --exit-found
  } cases[] = {
      {"a found verdict", {found, plain}, 0, 0},
      {"no found verdict", {plain}, 0, 1},
      {"a path that is no file", {found, missing}, 2, 2},
      {"no input at all", {}, 2, 2},
      {"an unknown option", {"--no-such-option", found}, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunCli(c.args).status, c.status) << c.name;
    std::vector<std::string> args = c.args;
    // Put in front of a copy of the arguments; for the case without input it is then the only
    // argument, and the status must still be 2.
    args.insert(args.begin(), "--exit-found");
    EXPECT_EQ(RunCli(args).status, c.statusFound) << c.name;
  }
}

#ifndef KESTRUNE_SANITIZED
// Left out when KESTRUNE_SANITIZED is defined: the test caps the address space, and
// AddressSanitizer alone reserves far more than the cap.
TEST(Batch, AnAbandonedRunLetsTheOthersGoOn) {
  // A file larger than the memory the process may take: its run is abandoned.
  const auto big = test::TempDir() / "status/big.bin";
  WriteFile("status/big.bin", "");
  // Sets the length to 1 GiB without writing data, so on most file systems the file takes almost
  // no disk space.
  std::filesystem::resize_file(big, 1u << 30);
  const std::string plain = WriteFile("status/after.txt", "plain").string();
  // The shell counts this limit in KiB: 400000 is about 390 MiB, well below the 1 GiB file.
  const std::string limit = "ulimit -v 400000; ";
  const test::CliResult r = RunCli({"--json", "-p", "1", big.string(), plain}, std::nullopt, limit);
  EXPECT_EQ(r.status, 1);
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["status"], "abandoned");
  EXPECT_FALSE(objects[0]["error"].get<std::string>().empty());
  // The report keeps what was logged before the run was given up, and has no " Done".
  EXPECT_EQ(objects[0]["report"], json::array({" Open file: big.bin"}));
  EXPECT_EQ(objects[1]["status"], "finished");
  EXPECT_TRUE(r.err.starts_with("kestrune: " + big.string() + ": analysis abandoned: ")) << r.err;
  // With --exit-found, 1 already means that nothing was found, so an abandoned run gives 2 here
  // instead of 1.
  EXPECT_EQ(RunCli({"--exit-found", "-p", "1", big.string(), plain}, std::nullopt, limit).status,
            2);
}
#endif

TEST(Batch, SummaryCountsWhatWasFound) {
  const std::string found = WriteFile("summary/found.exe", test::UpxStylePe()).string();
  const std::string scrambled = WriteFile("summary/scrambled.exe", test::ScrambledPe()).string();
  const std::string missing = (test::TempDir() / "summary/missing").string();
  // The found file is passed twice and counted twice. That makes 4 files, 3 of them analysed, with
  // version 1.24 and NRV2E_LE32 at 2 each and the scrambled file's entries at 1.
  const test::CliResult text = RunCli({"--summary", "-p", "1", found, scrambled, found, missing});
  // Only the end of standard error is compared, so messages printed before the summary do not
  // matter.
  EXPECT_TRUE(
      text.err.ends_with("Summary: 4 files, 3 analysed, 0 abandoned, 1 skipped\n"
                         "Verdicts:\n"
                         "  3  UPX loader found\n"
                         "Loader versions:\n"
                         "  1  0.89.6 - 3.x (Delphi) (Heuristic)\n"
                         "  2  1.24 (07 Nov 2002)\n"
                         "Scramblers:\n"
                         "  1  HACK-UPX\n"
                         "Compression methods:\n"
                         "  1  NRV2B_LE32\n"
                         "  2  NRV2E_LE32\n"
                         "Skipped:\n"
                         "  " +
                         missing + ": No such file or directory\n"))
      << text.err;
  const std::vector<json> lines = JsonLines(RunCli({"--json", "--summary", found, missing}).out);
  // One record for each of the two inputs, then the summary as the last line.
  ASSERT_EQ(lines.size(), 3u);
  // Compared as parsed objects, so key order and spacing are free. The missing path is pasted in
  // as it is and must therefore need no JSON escaping.
  EXPECT_EQ(lines[2], json::parse(R"j({"summary": true, "schema": 4, "files": 2, "finished": 1,
                            "abandoned": 0, "skipped": 1,
                            "verdicts": {"UPX loader found": 1},
                            "loader_versions": {"1.24 (07 Nov 2002)": 1}, "scramblers": {},
                            "methods": {"NRV2E_LE32": 1}, "tampering": {},
                            "unpacked": 0, "unpack_failed": 0,
                            "skipped_files": [{"path": ")j" +
                                  missing +
                                  R"j(", "error": "No such file or directory"}],
                            "abandoned_files": [], "unpack_failed_files": []})j"));
}

TEST(Batch, ProgressNeverReachesStandardOutputOrAPipe) {
  const std::string a = WriteFile("progress/a", "a").string();
  const test::CliResult r = RunCli({"--no-timestamps", a, a});
  EXPECT_EQ(r.err, "");  // standard error is a file here, not a terminal
  // A carriage return is how a progress line would redraw itself.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// 2,000 generated files: the same JSON Lines with two workers as with one,
// and each file's report the same as when it is analysed alone.
TEST(Batch, TwoThousandFilesGiveTheSameRecordsInParallel) {
  const std::string kinds[] = {test::UpxStylePe(), test::ScrambledPe(), test::NoPeWithHeader(),
                               "plain text"};
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = kinds[i % 4];
    // Filler of 0 to 1800 bytes. File 10 is of kind 2 and gets 3 * 300 = 900 bytes of value 10. As
    // 4 and 7 share no factor, each kind meets each length within 28 files.
    bytes += std::string(static_cast<std::size_t>(i % 7) * 300, static_cast<char>(i));
    char name[32];
    std::snprintf(name, sizeof name, "many/%04d.bin", i);
    WriteFile(name, bytes);
  }
  const std::string folder = (test::TempDir() / "many").string();
  const test::CliResult two = RunCli({"--json", "-r", "-p", "2", folder});
  const test::CliResult one = RunCli({"--json", "-r", "-p", "1", folder});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, one.out);
  const std::vector<json> objects = JsonLines(two.out);
  ASSERT_EQ(objects.size(), 2000u);
  for (const json& object : objects) {
    // A new engine for each file, so nothing can carry over from the file before it.
    test::TestEngine alone;
    alone.Run(object["path"].get<std::string>());
    std::vector<std::string> lines = test::Lines(alone.log());
    EXPECT_EQ(object["report"], json(lines)) << object["path"];
  }
}

}  // namespace
}  // namespace kestrune
