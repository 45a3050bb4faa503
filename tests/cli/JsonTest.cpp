// `kestrune --json`: the object of each kind of run, and packer_release.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "decode/SampleFiles.h"
#include "support/Cli.h"
#include "support/RunFixtures.h"

namespace kestrune {
namespace {

using nlohmann::json;
using test::RunCli;
using test::WriteFile;

// The one object `kestrune --json FILE` writes.
json JsonOf(const std::filesystem::path& file) {
  const test::CliResult r = RunCli({"--json", file.string()});
  // With no newline in the output, end is npos and end + 1 wraps to 0: non-empty text then fails
  // the comparison, and empty output makes parse throw. A second line fails it too, since the
  // first newline is then not the last character.
  const std::size_t end = r.out.find('\n');
  EXPECT_EQ(end + 1, r.out.size()) << "one line: " << r.out;
  return json::parse(r.out.substr(0, end));
}

// The order matters here: KeysOf returns the keys as written and the tests compare them with this
// list as a sequence. A new top-level field needs its place here and, for finished runs, a value
// in the expected objects below.
const std::vector<std::string> kFields = {"schema",
                                          "path",
                                          "name",
                                          "size",
                                          "status",
                                          "error",
                                          "is_pe",
                                          "image_kind",
                                          "verdict",
                                          "loader_found",
                                          "signature",
                                          "scrambler",
                                          "scrambler_confirms_loader",
                                          "pack_header",
                                          "loader_version",
                                          "packer_release",
                                          "overlay_start",
                                          "overlay_start_hex",
                                          "entry_section",
                                          "image_base",
                                          "image_base_hex",
                                          "size_of_image",
                                          "size_of_image_hex",
                                          "oep_jump",
                                          "oep_jump_hex",
                                          "oep",
                                          "oep_hex",
                                          "unpacked",
                                          "report",
                                          "elf",
                                          "original",
                                          "packed_data",
                                          "tampering",
                                          "repairable",
                                          "repaired_to",
                                          "repair_error",
                                          "unpacked_to",
                                          "unpack_error"};

// Every field, in the documented order.
std::vector<std::string> KeysOf(const std::string& line) {
  std::vector<std::string> keys;
  // Plain json keeps its keys sorted by name and would lose the order being tested; ordered_json
  // keeps the order of the text. The newline at the end of a line is white space to the parser, so
  // whole output can be passed in.
  const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(Json, TheObjectOfEachKindOfRun) {
  // These are the values of a finished run that found nothing to say in a field. Two of them are
  // not null: tampering is an empty array and repairable is false. The fields left out, such as
  // size, status and verdict, have no such default and come from the case or the loop.
  const json nulls = {{"image_kind", nullptr},
                      {"signature", nullptr},
                      {"scrambler", nullptr},
                      {"scrambler_confirms_loader", nullptr},
                      {"pack_header", nullptr},
                      {"loader_version", nullptr},
                      {"packer_release", nullptr},
                      {"overlay_start", nullptr},
                      {"overlay_start_hex", nullptr},
                      {"entry_section", nullptr},
                      {"image_base", nullptr},
                      {"image_base_hex", nullptr},
                      {"size_of_image", nullptr},
                      {"size_of_image_hex", nullptr},
                      {"oep_jump", nullptr},
                      {"oep_jump_hex", nullptr},
                      {"oep", nullptr},
                      {"oep_hex", nullptr},
                      {"unpacked", nullptr},
                      {"error", nullptr},
                      {"elf", nullptr},
                      {"original", nullptr},
                      {"packed_data", nullptr},
                      {"tampering", json::array()},
                      {"repairable", false},
                      {"repaired_to", nullptr},
                      {"repair_error", nullptr},
                      {"unpacked_to", nullptr},
                      {"unpack_error", nullptr}};
  // The cases go from a file that fills in most image fields to plain text that fills in none. In
  // the first, the PE32 addresses and the image size are padded to eight hex digits, 0x400000
  // giving "00400000", while the overlay offset 0x1400 is written unpadded as "1400". Its file is
  // 0x1410 bytes long, so the overlay is the last 0x10 bytes.
  const struct {
    const char* name;
    std::string bytes;
    // A field that should be null is simply left out: the scrambled file names no packer_release
    // and no oep, so the baseline's nulls stand and the run must write them.
    json fields;  // besides the nulls above
  } cases[] = {
      {"upx-style.exe",
       test::UpxStylePe(),
       {{"size", 0x1410},
        {"status", "finished"},
        {"is_pe", true},
        {"image_kind", "PE32"},
        {"verdict", "UPX loader found"},
        {"loader_found", true},
        {"signature", "0.89.6 - 3.x (Delphi)"},
        {"pack_header",
         {{"version", 13},
          {"format", 9},
          {"format_name", "win32/pe"},
          {"method", 8},
          {"method_name", "NRV2E_LE32"},
          {"level", 9},
          {"filter", 38},
          {"filter_name", "cto32_e8e9_bswap_le"},
          {"original_size", 4096}}},
        {"loader_version", "1.24 (07 Nov 2002)"},
        {"packer_release", {{"version", "1.24"}, {"date", "07 Nov 2002"}, {"source", "built-in"}}},
        {"overlay_start", 0x1400},
        {"overlay_start_hex", "1400"},
        {"entry_section", "UPX1"},
        {"image_base", 0x400000},
        {"image_base_hex", "00400000"},
        {"size_of_image", 0x6000},
        {"size_of_image_hex", "00006000"},
        {"oep_jump", 0x405F51},
        {"oep_jump_hex", "00405F51"},
        {"oep", 0x401000},
        {"oep_hex", "00401000"},
        {"unpacked", false}}},
      {"scrambled.exe",
       test::ScrambledPe(),
       {{"size", 0x600},
        {"status", "finished"},
        {"is_pe", true},
        {"image_kind", "PE32"},
        {"verdict", "UPX loader found"},
        {"loader_found", true},
        {"signature", "0.89.6 - 3.x (Delphi)"},
        {"scrambler", "HACK-UPX"},
        {"scrambler_confirms_loader", false},
        {"pack_header",
         {{"version", 12},
          {"format", 9},
          {"format_name", "win32/pe"},
          {"method", 2},
          {"method_name", "NRV2B_LE32"},
          {"level", 10},
          {"filter", 0},
          {"filter_name", "Null"},
          {"original_size", 4098}}},
        // No version text in the file: the label stands in, and no release is named.
        {"loader_version", "0.89.6 - 3.x (Delphi) (Heuristic)"}}},
      {"packed.elf",
       test::NoPeWithHeader(),
       {{"size", 0x84},
        {"status", "finished"},
        {"is_pe", false},
        {"verdict", "UPX loader found"},
        {"loader_found", true},
        {"pack_header",
         {{"version", 13},
          {"format", 12},
          {"format_name", "linux/elf_i386"},
          {"method", 14},
          {"method_name", "LZMA"},
          {"level", 8},
          {"filter", 73},
          {"filter_name", "ctok32_e8e9_bswap_le"},
          {"original_size", 16777216}}},
        {"loader_version", "3.02 (New version)"},
        {"packer_release", {{"version", "3.02"}, {"date", "16 Dec 2007"}, {"source", "later"}}}}},
      {"notes.txt",
       "nothing packed here",
       {{"size", 19},
        {"status", "finished"},
        {"is_pe", false},
        {"verdict", "UPX loader not found"},
        {"loader_found", false}}},
  };
  for (const auto& c : cases) {
    const auto path = WriteFile(std::string("json/") + c.name, c.bytes);
    json expected = nulls;
    // update replaces whole values by key, so a case's pack_header object takes the place of the
    // null. It has to follow the copy of the baseline, since done the other way round the nulls
    // would wipe out the case's values.
    expected.update(c.fields);
    expected["schema"] = 3;
    // The path is expected as it was given on the command line, and the name as its last
    // component.
    expected["path"] = path.string();
    expected["name"] = c.name;
    // The report's lines are those the text report prints.
    expected["report"] = test::CliReportLines(path);
    // Equality of the two objects covers missing and extra fields as well as wrong values, but not
    // their order, because json sorts its keys. The next check reads the raw line again for that.
    EXPECT_EQ(JsonOf(path), expected) << c.name;
    EXPECT_EQ(KeysOf(RunCli({"--json", path.string()}).out), kFields) << c.name;
  }
}

TEST(Json, SkippedPathsGetAnObjectToo) {
  // Nothing creates this file, so the run meets a path it cannot open. It still has to write an
  // object, and with it the exit status 2 and one line on standard error.
  const std::string missing = (test::TempDir() / "json-missing.exe").string();
  const test::CliResult r = RunCli({"--json", missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrune: " + missing + ": No such file or directory\n");
  // This holds the object the run wrote. It is not const, so reading a key that is absent would
  // add that key with a null value.
  json expected = json::parse(r.out);
  EXPECT_EQ(expected["status"], "skipped");
  EXPECT_EQ(expected["error"], "No such file or directory");
  EXPECT_EQ(expected["name"], "json-missing.exe");
  EXPECT_EQ(expected["report"], json::array());
  // What a finished run would state is unknown for a skipped path, so repairable is null here
  // where a finished run without tampering gives false. The report stays an array, though an empty
  // one.
  for (const char* key : {"size", "is_pe", "verdict", "loader_found", "pack_header", "oep", "elf",
                          "packed_data", "repairable"}) {
    EXPECT_TRUE(expected[key].is_null()) << key;
  }
  // The null checks above would also pass for an absent field, since looking it up creates a null.
  // Comparing the keys of the raw output proves that the fields were really written.
  EXPECT_EQ(KeysOf(r.out), kFields);
}

TEST(Json, NonUtf8NamesAreEscapedNotDropped) {
  // E9 opens a three-byte UTF-8 sequence, but a space follows it, so that byte is invalid; CE BB
  // is a valid two-byte character. The name thus tests both in one run. The spaces in the literal
  // also end the hex escapes, which otherwise take in any hex digits after them.
  const auto path = WriteFile("json/caf\xE9 \xCE\xBB.bin", "plain");
  const json object = JsonOf(path);
  // The invalid byte becomes four plain characters, a backslash, x, E and 9, while CE BB passes
  // through unchanged. JSON text has to be valid UTF-8, so the raw byte could not stand in the
  // object.
  EXPECT_EQ(object["path"], (test::TempDir() / "json/caf\\xE9 \xCE\xBB.bin").string());
  EXPECT_EQ(object["report"][0], " Open file: caf\\xE9 \xCE\xBB.bin");
}

TEST(Json, PackerReleaseFromTheBuiltInTableOrTheLaterList) {
  // Each case puts one version text before the pack header of a file that is no PE. 3.01 is in the
  // built-in table, 3.96 and 4.23 are known from the later list, and 9.99 is in neither: its
  // version is still given, with date and source null.
  const struct {
    const char* version;
    json release;
    // A release known from the later list alone reads "(New version)" here even though
    // packer_release gives its date, so the two fields can differ for one file.
    const char* loaderVersion;  // the report line keeps to the built-in table
  } cases[] = {
      {"3.01",
       {{"version", "3.01"}, {"date", "31 Jul 2007"}, {"source", "built-in"}},
       "3.01 (31 Jul 2007)"},
      {"3.96",
       {{"version", "3.96"}, {"date", "23 Jan 2020"}, {"source", "later"}},
       "3.96 (New version)"},
      {"4.23",
       {{"version", "4.23"}, {"date", "27 Mar 2024"}, {"source", "later"}},
       "4.23 (New version)"},
      {"9.99", {{"version", "9.99"}, {"date", nullptr}, {"source", nullptr}}, "9.99 (New version)"},
  };
  for (const auto& c : cases) {
    const json object = JsonOf(
        WriteFile(std::string("json/release-") + c.version, test::NoPeWithHeader(c.version)));
    EXPECT_EQ(object["packer_release"], c.release) << c.version;
    EXPECT_EQ(object["loader_version"], c.loaderVersion) << c.version;
  }
}

// The original program of a packed file: a Windows program's from its
// stream, a Linux program's from its first block; "format" tells which.
TEST(Json, TheOriginalOfAPackedWindowsOrLinuxProgram) {
  const std::filesystem::path data = KESTRUNE_TEST_DATA;
  const json manifest = json::parse(test::ReadFile(data / "upx-pe" / "manifest.json"));
  const std::string name = "upx423-tiny-x86-ovl.exe";
  json entry;
  for (const json& e : manifest) {
    // The manifest is an array searched by file name. Without a match entry stays null and the
    // facts taken from it below are missing, so name has to be one the manifest lists.
    if (e["file"] == name) entry = e;
  }
  const test::CliResult r = RunCli({"--json", (data / "upx-pe" / name).string()});
  // One run is parsed twice: this form keeps the order of the keys, and the plain json below has
  // the same type as the manifest's values, so the two can be compared directly.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& item : ordered["original"].items()) keys.push_back(item.key());
  const json object = json::parse(r.out);
  const json& original = object["original"];
  EXPECT_EQ(keys, (std::vector<std::string>{"format",
                                            "kind",
                                            "machine",
                                            "is_dll",
                                            "subsystem",
                                            "image_base",
                                            "image_base_hex",
                                            "entry_rva",
                                            "entry",
                                            "entry_hex",
                                            "size_of_image",
                                            "sections",
                                            "import_dlls",
                                            "imports",
                                            "imports_by_name",
                                            "imports_by_ordinal",
                                            "reloc_types",
                                            "exports",
                                            "export_forwarders",
                                            "resources",
                                            "tls_callbacks",
                                            "tls_callbacks_hex",
                                            "overlay_size"}));
  // The manifest's facts about the unpacked program are the reference, so the expected values do
  // not come from the command under test.
  const json& facts = entry["unpacked_facts"];
  EXPECT_EQ(original["format"], "pe");
  EXPECT_EQ(original["kind"], "PE32");
  EXPECT_EQ(original["machine"], 0x14C);
  EXPECT_EQ(original["entry_hex"], entry["oep"]);
  EXPECT_EQ(original["sections"].size(), facts["sections"]);
  // The section starts at 4096, or 0x1000. Its raw size of 512 is larger than its 296 bytes in
  // memory because raw sizes in a PE file are rounded up to the file alignment.
  EXPECT_EQ(original["sections"][0],
            json::parse(R"({"name": ".text", "virtual_address": 4096, "virtual_size": 296,
                            "raw_size": 512})"));
  EXPECT_EQ(original["import_dlls"], facts["import_dlls"]);
  // A fatal check, since the lines below index into the imports and a shorter list would have no
  // such elements.
  ASSERT_EQ(original["imports"].size(), facts["import_dlls"].size());
  EXPECT_EQ(original["imports"][0]["dll"], "KERNEL32.DLL");
  EXPECT_EQ(original["reloc_types"], facts["reloc_types"]);
  // Nothing exported is an empty array, while no TLS callbacks is null. A reader of the JSON has
  // to expect both forms.
  EXPECT_EQ(original["exports"], json::array());
  EXPECT_TRUE(original["tls_callbacks"].is_null());
  EXPECT_EQ(original["overlay_size"], facts["overlay_size"]);
  // Names and ordinals as the program imports them.
  std::vector<json> wsOrdinals;
  // The ordinals are gathered in the order the program imports them, and the comparison with [8,
  // 9] keeps to that order. A function without an ordinal would show up as another value in the
  // list.
  for (const json& f : original["imports"][2]["functions"]) wsOrdinals.push_back(f["ordinal"]);
  EXPECT_EQ(original["imports"][2]["dll"], "WS2_32.dll");
  EXPECT_EQ(json(wsOrdinals), json::parse("[8, 9]"));
  // The text report has no line of its own for it.
  EXPECT_EQ(object["report"], test::CliReportLines(data / "upx-pe" / name));

  const nlohmann::ordered_json elf = nlohmann::ordered_json::parse(
      RunCli({"--json", (data / "upx-elf" / "small-i386-upx423").string()}).out);
  // begin() is the first field as written only because ordered_json was used. Plain json would
  // give the first name in the alphabet, and the test of "format" as the leading key would mean
  // nothing.
  EXPECT_EQ(elf["original"].begin().key(), "format");
  EXPECT_EQ(elf["original"]["format"], "elf");
  EXPECT_EQ(elf["original"]["machine_name"], "i386");
}

// A PE32+ image at the top of the address space, above the 53 bits a double
// holds: its addresses must come out as whole 64-bit numbers.
TEST(Json, A64BitImageGivesItsKindAndWholeNumbers) {
  // The base is 2^64 - 0x20000 and the image is 0x20000 bytes long, so it ends exactly at the top
  // of the address space. Every address inside it still fits in 64 bits, but as a signed number it
  // would come out negative. UPX1 has its 0x200 raw bytes at file offset 0x400, which is where the
  // entry point 0x2000 leads.
  const std::string file =
      test::PeBuilder()
          .Pe32Plus()
          .ImageBase(0xFFFFFFFFFFFE0000)
          .SizeOfImage(0x20000)
          .Section("UPX0", 0x1000, 0x1000, 0x400, 0)
          .Section("UPX1", 0x2000, 0x1000, 0x400, 0x200)
          .EntryPoint(0x2000)
          .At(0x3F0, "4.23" + test::kZeroByte + test::Header(13, 36, 2, 8, "00 30 00 00", 73))
          // The 64-bit loader's start at the entry point (file offset 0x400).
          .At(0x400, test::Bytes("53 56 57 55 48 8D 35 00 F0 FF FF 48 8D BE 00 F0 FF FF 57"))
          // The loader sequence, then the DLL form's jump: its displacement ends
          // before 0x48F, so base + 0x1C00 + 0x48F follows it; -0x108F leads to
          // base + 0x1000.
          .At(0x480, test::Bytes("83 EE FC 11 DB 48 8B 4C 24 08 E9 71 EF FF FF"))
          .Build();
  const json object = JsonOf(WriteFile("json/top.dll", file));
  EXPECT_EQ(object["image_kind"], "PE32+");
  EXPECT_EQ(object["pack_header"]["format_name"], "win64/pe");
  // The parser stores a number written with a fraction or an exponent as a double, and a negative
  // one as signed. This check therefore fails if the base was written in either form, before its
  // value is compared.
  EXPECT_TRUE(object["image_base"].is_number_unsigned());
  EXPECT_EQ(object["image_base"], 0xFFFFFFFFFFFE0000);
  EXPECT_EQ(object["image_base_hex"], "FFFFFFFFFFFE0000");
  EXPECT_EQ(object["size_of_image"], 0x20000);
  // The image size keeps to eight hex digits even in PE32+, where the addresses have sixteen.
  EXPECT_EQ(object["size_of_image_hex"], "00020000");
  // The jump's E9 is the eleventh byte placed at 0x480, so it lies at file offset 0x48A. UPX1 adds
  // 0x2000 - 0x400 = 0x1C00 to an offset, which gives base + 0x208A.
  EXPECT_EQ(object["oep_jump"], 0xFFFFFFFFFFFE208A);
  EXPECT_EQ(object["oep_jump_hex"], "FFFFFFFFFFFE208A");
  EXPECT_EQ(object["oep"], 0xFFFFFFFFFFFE1000);
  EXPECT_EQ(object["oep_hex"], "FFFFFFFFFFFE1000");
}

}  // namespace
}  // namespace kestrune
