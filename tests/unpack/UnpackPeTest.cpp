// Packed Windows programs unpack byte for byte as the packer's release 4.2.3
// unpacks them, tampered copies as their untampered originals; the JSON's
// `original` tells what the manifests say of the unpacked outputs.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/RecordJson.h"
#include "kestrune/app/Batch.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/Unpack.h"
#include "support/Support.h"
#include "unpack/PeSamples.h"

namespace kestrune {
namespace {

using nlohmann::json;
using test::Difference;
using test::kData;
using test::kPeSamples;
using test::ReadFile;

UnpackResult UnpackBytes(const std::string& bytes) {
  return UnpackFile(ByteView(std::string_view(bytes)), kDefaultMaxUnpacked);
}

void ExpectUnpacksTo(const std::filesystem::path& packed, const std::filesystem::path& unpacked) {
  SCOPED_TRACE(packed.filename().string());
  const UnpackResult result = UnpackBytes(ReadFile(packed));
  ASSERT_TRUE(result.bytes) << result.error;
  const std::string got(result.bytes->begin(), result.bytes->end());
  EXPECT_EQ(Difference(got, ReadFile(unpacked)), "");
}

// Every packed file and every tampered copy: their manifest names the output.
TEST(UnpackPe, EverySampleUnpacksAsThePackersUnpackerWritesIt) {
  for (const json& entry : test::ReadJsonManifest(kPeSamples)) {
    ExpectUnpacksTo(kPeSamples / entry["file"].get<std::string>(),
                    kPeSamples / entry["unpacked"].get<std::string>());
  }
  // An older sample and a tampered copy of it (renamed sections, no magic).
  const std::filesystem::path original = kData / "upx" / "unpacked" / "upx423-lzma-gui-x86.exe";
  ExpectUnpacksTo(kData / "upx" / "upx423-lzma-gui-x86.exe", original);
  ExpectUnpacksTo(kData / "upx-elf" / "tampered" / "upx423-lzma-gui-x86-renamed-nomagic.exe",
                  original);
}

// The other PE samples have no unpacked output at hand: theirs must be a PE
// image of the original's size with the original's entry point.
TEST(UnpackPe, TheOtherSamplesUnpackToTheirOriginalsEntryPoint) {
  for (const json& entry : test::ReadJsonManifest(kData / "upx")) {
    const std::string name = entry["file"];
    if (entry["kind"] == "DOS-EXE" || std::filesystem::exists(kData / "upx" / "unpacked" / name)) {
      continue;
    }
    SCOPED_TRACE(name);
    const UnpackResult result = UnpackBytes(ReadFile(kData / "upx" / name));
    ASSERT_TRUE(result.bytes) << result.error;
    const test::PeFile out(std::string(result.bytes->begin(), result.bytes->end()));
    ASSERT_TRUE(out.valid());
    EXPECT_EQ(result.bytes->size(), entry["packer_listing"]["unpacked_size"].get<std::size_t>());
    const std::uint64_t entryPoint =
        static_cast<std::uint64_t>(out.image().imageBase) + out.image().entryRva;
    const std::string oep = entry.contains("oep64") ? entry["oep64"] : entry["oep"];
    EXPECT_EQ(HexValue::Of(entryPoint, static_cast<int>(oep.size())).text, oep);
  }
}

// The pack header is where the loader's entry code names the stream, the 32
// bytes before it, whatever was done to the magic, names and version text.
TEST(UnpackPe, TheLoaderLeadsToEveryPackHeader) {
  std::vector<std::filesystem::path> files;
  for (const json& entry : test::ReadJsonManifest(kPeSamples)) {
    files.push_back(kPeSamples / entry["file"].get<std::string>());
  }
  files.push_back(kData / "upx-elf" / "tampered" / "upx423-lzma-gui-x86-renamed-nomagic.exe");
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = ReadFile(file);
    ImageModel image;
    LoadImage(image, ByteView(std::string_view(bytes)));
    const std::optional<std::uint64_t> stream = LocatePeStream(image);
    ASSERT_TRUE(stream);
    const PackedStructure structure = ReadPackedStructure(ByteView(std::string_view(bytes)), image);
    ASSERT_TRUE(structure.pe);
    EXPECT_EQ(structure.pe->stream, stream);
    EXPECT_EQ(structure.pe->packHeader.offset + kPackHeaderSize, *stream);
    EXPECT_TRUE(structure.pe->packHeader.ChecksumValid());
  }
}

// The JSON object of a run, as the command line writes it.
json JsonOf(const std::filesystem::path& path) {
  test::TestEngine t;
  t.Run(path);
  FileResult result;
  result.path = path;
  result.findings = t.engine.findings;
  result.report = t.log();
  return json::parse(RecordJson(result).dump());
}

// What the manifest's unpacked_facts would say of the JSON's original.
json FactsOf(const json& original) {
  json facts;
  facts["sections"] = original["sections"].size();
  facts["import_dlls"] = original["import_dlls"];
  facts["imports_by_ordinal"] = original["imports_by_ordinal"];
  facts["imports_by_name"] = original["imports_by_name"];
  facts["reloc_types"] = original["reloc_types"];
  facts["exports"] = original["exports"].size();
  facts["export_forwarders"] = original["export_forwarders"];
  facts["resources"] = original["resources"].size();
  facts["tls_callbacks"] =
      original["tls_callbacks"].is_null() ? json() : json(original["tls_callbacks"].size());
  facts["overlay_size"] = original["overlay_size"];
  return facts;
}

// The manifest's way of naming a kept resource: TYPE/name/language.
std::string ResourceText(const json& resource) {
  static const std::map<int, std::string> kTypes = {{3, "ICON"},     {6, "STRING"},
                                                    {10, "RCDATA"},  {14, "GROUP_ICON"},
                                                    {16, "VERSION"}, {24, "MANIFEST"}};
  const auto text = [](const json& key) {
    return key.is_number() ? std::to_string(key.get<int>()) : key.get<std::string>();
  };
  const json& type = resource["type"];
  const std::string typeText = type.is_number() && kTypes.contains(type.get<int>())
                                   ? kTypes.at(type.get<int>())
                                   : text(type);
  return typeText + "/" + text(resource["name"]) + "/" + text(resource["language"]);
}

TEST(UnpackPe, TheJsonOriginalHoldsTheManifestsFacts) {
  const json manifest = test::ReadJsonManifest(kPeSamples);
  std::map<std::string, json> byFile;
  for (const json& entry : manifest) byFile[entry["file"]] = entry;
  for (const json& entry : manifest) {
    SCOPED_TRACE(entry["file"].get<std::string>());
    const json& facts = entry["tampered"].is_null()
                            ? entry["unpacked_facts"]
                            : byFile.at(entry["tampered"]["made_from"])["unpacked_facts"];
    const json object = JsonOf(kPeSamples / entry["file"].get<std::string>());
    const json& original = object["original"];
    ASSERT_TRUE(original.is_object());
    EXPECT_EQ(original["format"], "pe");
    EXPECT_EQ(original["kind"], entry["kind"]);
    EXPECT_EQ(original["is_dll"], entry["is_dll"]);
    EXPECT_EQ(FactsOf(original), facts);
    EXPECT_EQ(original["entry_rva"], entry["oep_rva"]);
    const std::string oep = entry.contains("oep64") ? entry["oep64"] : entry["oep"];
    EXPECT_EQ(original["entry_hex"], oep);
    if (entry.contains("resources_kept_uncompressed")) {
      std::vector<std::string> kept;
      for (const json& resource : original["resources"]) {
        if (resource["kept"]) kept.push_back(ResourceText(resource));
      }
      EXPECT_EQ(json(kept), entry["resources_kept_uncompressed"]);
    }
    // The import list names each function once, by name or by ordinal.
    for (const json& dll : original["imports"]) {
      for (const json& function : dll["functions"]) {
        EXPECT_NE(function["name"].is_null(), function["ordinal"].is_null());
      }
    }
  }
}

// The details behind the counts, on one DLL: exports by name, by ordinal
// only and forwarded; the TLS callbacks as addresses inside the image.
TEST(UnpackPe, TheJsonOriginalOfADllListsItsExportsAndCallbacks) {
  const json original = JsonOf(kPeSamples / "upx423-kmath-x86.dll")["original"];
  const json exports = original["exports"];
  ASSERT_EQ(exports.size(), 9u);
  EXPECT_EQ(exports[0], json::parse(R"({"ordinal": 1, "name": "km_add", "forwarder": null})"));
  EXPECT_EQ(exports[4], json::parse(R"({"ordinal": 10, "name": null, "forwarder": null})"));
  EXPECT_EQ(exports[8],
            json::parse(R"({"ordinal": 22, "name": "km_htons", "forwarder": "WS2_32.htons"})"));
  const std::uint64_t base = original["image_base"];
  for (const json& callback : original["tls_callbacks"]) {
    EXPECT_GT(callback.get<std::uint64_t>(), base + 0x1000);
    EXPECT_LT(callback.get<std::uint64_t>(), base + original["size_of_image"].get<std::uint64_t>());
  }
  EXPECT_EQ(original["resources"][0],
            json::parse(R"({"type": 16, "name": 1, "language": 1033, "kept": true})"));
}

}  // namespace
}  // namespace kestrune
