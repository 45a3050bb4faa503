// `kestrune --unpack-to DIR` on packed Windows programs that were tampered
// with so that the packer's own unpacker refuses most of them: each copy
// written equals what that unpacker writes for the untampered file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Cli.h"

namespace kestrune {
namespace {

using nlohmann::json;
using test::ReadFile;

const std::filesystem::path kPe = std::filesystem::path(KESTRUNE_TEST_DATA) / "upx-pe";

TEST(UnpackWindows, TamperedCopiesUnpackAsTheirOriginals) {
  std::map<std::string, std::string> unpackedOf;
  for (const json& entry : json::parse(ReadFile(kPe / "manifest.json"))) {
    unpackedOf[entry["file"]] = entry["unpacked"];
  }
  const std::filesystem::path out = test::TempDir() / "unpacked-pe";
  std::vector<std::string> args = {"--json", "--unpack-to", out.string()};
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(kPe / "tampered")) {
    names.push_back(file.path().filename().string());
  }
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) args.push_back((kPe / "tampered" / name).string());

  const test::CliResult r = test::RunCli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t start = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::size_t end = r.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const json object = json::parse(r.out.substr(start, end - start));
    start = end + 1;
    EXPECT_EQ(object["unpacked_to"], (out / name).string());
    EXPECT_TRUE(object["unpack_error"].is_null());
    EXPECT_EQ(object["original"]["format"], "pe");
    EXPECT_TRUE(ReadFile(out / name) == ReadFile(kPe / unpackedOf.at("tampered/" + name)));
  }
}

}  // namespace
}  // namespace kestrune
