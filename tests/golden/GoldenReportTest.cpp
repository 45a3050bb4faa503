// Every report must stay byte for byte what the engine wrote when the golden
// files were made: hostile fixtures built in code, Debian's sample files, and
// those samples with a few bytes changed. After a deliberate change of the
// reports, rewrite the files and review the difference by eye:
//   KESTRUNE_REWRITE_GOLDEN=1 build/release/kestrune_golden_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/HostileFiles.h"
#include "support/Support.h"

namespace kestrune {
namespace {

using test::ReadFile;
struct Fixture {
  std::string name;
  std::string bytes;
};

// A few bytes changed at places fixed by the seed, as a collection of
// slightly different samples has them.
std::string Mutated(std::string bytes, std::uint32_t seed) {
  std::mt19937 generator(seed);
  for (int i = 0; i < 4 && !bytes.empty(); ++i) {
    bytes[generator() % bytes.size()] = static_cast<char>(generator() >> 24);
  }
  return bytes;
}

std::vector<Fixture> HostileFixtures() {
  std::vector<Fixture> out = {
      {"empty", ""},
      {"one-byte", "U"},
      {"nineteen-bytes", test::Bytes("61 E9 00 00 00 00 6A 00 39 C4 75 FA 83 EC 80 E9 00 00 00")},
      {"twenty-bytes", test::Bytes("61 E9 00 00 00 00 6A 00 39 C4 75 FA 83 EC 80 E9 00 00 00 00")},
      {"magic-only", "UPX!"},
  };
  for (const test::HostileFile& file : test::HostileFiles()) {
    for (std::size_t size : {std::size_t{4096}, std::size_t{200'000}}) {
      out.push_back({std::string(file.name) + "-" + std::to_string(size), file.make(size)});
    }
    // The findable bytes after every decoy, and before them (past the PE headers).
    const std::string body = file.make(100'000);
    out.push_back({std::string(file.name) + "-then-findable", body + test::Findable()});
    const std::size_t cut = std::min<std::size_t>(body.size(), 0x40B);
    out.push_back({std::string(file.name) + "-after-findable",
                   body.substr(0, cut) + test::Findable() + body.substr(cut)});
  }
  return out;
}

std::vector<Fixture> DebianFixtures() {
  const std::filesystem::path folder = "/usr/share/clamav-testfiles";
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Fixture> out;
  std::uint32_t seed = 1;
  for (const auto& path : paths) {
    const std::string name = path.filename().string();
    std::string bytes = ReadFile(path);
    out.push_back({name + "-changed", Mutated(bytes, seed++)});
    if (name == "clam-upx.exe") {
      out.push_back({name + "-then-random", bytes + test::RandomBytes(300'000, 7)});
    }
    out.push_back({name, std::move(bytes)});
  }
  return out;
}

// The golden file: for each fixture "=== name", then its report lines.
std::string Render(const std::vector<Fixture>& fixtures) {
  std::string out;
  test::TestEngine t;
  for (const Fixture& f : fixtures) {
    AnalyseBytes(t.engine, "sample.exe", f.bytes);
    out += "=== " + f.name + "\n";
    for (const std::string& line : test::Lines(t.log())) out += line + "\n";
  }
  return out;
}

std::map<std::string, std::string> Split(const std::string& golden) {
  std::map<std::string, std::string> reports;
  std::string* current = nullptr;
  std::istringstream in(golden);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) {
      current = &reports[line.substr(4)];
    } else if (current) {
      *current += line + "\n";
    }
  }
  return reports;
}

void CheckAgainstGolden(const std::vector<Fixture>& fixtures, const std::string& fileName) {
  const std::filesystem::path golden = std::filesystem::path(KESTRUNE_GOLDEN_DIR) / fileName;
  const std::string actual = Render(fixtures);
  if (std::getenv("KESTRUNE_REWRITE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
    GTEST_SKIP() << "rewrote " << golden;
  }
  const auto expected = Split(ReadFile(golden));
  const auto got = Split(actual);
  ASSERT_EQ(got.size(), fixtures.size()) << "fixture names must be unique";
  ASSERT_EQ(expected.size(), got.size()) << golden << " lists other fixtures; rewrite it";
  for (const auto& [name, report] : got) {
    const auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name << " missing from " << golden;
    EXPECT_EQ(report, it->second) << name;
  }
}

TEST(GoldenReports, HostileFixtures) {
  CheckAgainstGolden(HostileFixtures(), "hostile.txt");
}

TEST(GoldenReports, DebianSamples) {
  if (!std::filesystem::exists("/usr/share/clamav-testfiles/clam-upx.exe")) {
    GTEST_SKIP() << "install clamav-testfiles";
  }
  CheckAgainstGolden(DebianFixtures(), "debian.txt");
}

}  // namespace
}  // namespace kestrune
