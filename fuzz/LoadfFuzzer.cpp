// Fuzz target: one whole analysis run on arbitrary bytes, checking what every
// finished report must look like, not only that nothing crashes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "Invariant.h"
#include "kestrune/app/Engine.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/tamper/RepairTampering.h"
#include "kestrune/unpack/PeStream.h"
#include "kestrune/unpack/Unpack.h"

namespace {

using kestrune::fuzz::Require;

// In a folder of this process's own, removed at exit: fuzz runs of other
// builds at the same time must not rewrite the file under this one.
const std::filesystem::path& InputPath() {
  // A function-local static of this type ties the folder's life to the process: the constructor
  // makes it on the first call of InputPath, the destructor deletes it with its contents at normal
  // exit. The random number in the name keeps processes that run side by side apart.
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kestrune-fuzz-" + std::to_string(std::random_device{}()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      // The overload taking an error code reports failure without throwing; an exception leaving a
      // destructor would end the process.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  // The folder must come before the path, which is built from it, so the directory exists before
  // anyone opens the file.
  static const Folder folder;
  // The file name is fixed because the check of the report's opening line expects exactly this
  // name.
  static const std::filesystem::path path = folder.path / "kestrune-fuzz-input.exe";
  return path;
}

// A packed Windows program that unpacks gives a PE image within the limit
// whose entry point and section table are those of the header its stream
// stores, and that its description in the findings agrees with.
void CheckUnpackedPe(kestrune::ByteView bytes, const kestrune::Findings& findings) {
  using namespace kestrune;
  if (!findings.packedData || findings.packedData->state != PackedData::State::Intact) return;
  constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
  const UnpackResult unpacked = UnpackFile(bytes, kLimit);
  // Exactly one of the two must be present: output together with an error text breaks this, and so
  // does neither.
  Require(unpacked.bytes.has_value() != !unpacked.error.empty(), "an output or a reason");
  if (!unpacked.bytes) return;
  Require(unpacked.bytes->size() <= kLimit, "the output within the limit");

  // The stream is decoded a second time here, apart from UnpackFile and under the same limit, so
  // that the output can be held against the header stored in the stream itself. The separate
  // Findings object keeps this pass out of the report being checked.
  ImageModel image;
  LoadImage(image, bytes);
  const PackedStructure structure = ReadPackedStructure(bytes, image);
  Findings again;
  const DecodedData decoded = ReadPackedData(again, bytes, structure, kLimit, true);
  std::string error;
  const std::optional<PeStreamLayout> stored =
      ReadPeStream(ByteView(decoded.bytes.data(), decoded.bytes.size()),
                   image.kind == ImageKind::Pe32Plus, error);
  Require(stored.has_value(), "an unpacked stream has a stored header");

  ImageModel out;
  LoadImage(out, ByteView(unpacked.bytes->data(), unpacked.bytes->size()));
  Require(!out.notPe, "the output parses as a PE image");
  Require(out.kind == image.kind, "the output of the packed file's kind");
  Require(static_cast<std::uint32_t>(out.entryRva) == stored->entryRva,
          "the output's entry point is the stored one");
  // This has to precede the loop, which uses an index into the output's sections for the stored
  // ones too; Require aborts on a mismatch, so the index stays in range.
  Require(out.sections.size() == stored->sections.size(), "the stored number of sections");
  for (std::size_t i = 0; i < out.sections.size(); ++i) {
    const SectionRecord& got = out.sections[i];
    const StoredSection& want = stored->sections[i];
    Require(static_cast<std::uint32_t>(got.VirtualAddress) == want.virtualAddress &&
                static_cast<std::uint32_t>(got.VirtualSize) == want.virtualSize &&
                static_cast<std::uint32_t>(got.SizeOfRawData) == want.sizeOfRawData &&
                static_cast<std::uint32_t>(got.PointerToRawData) == want.pointerToRawData,
            "the stored section table");
  }
  // A missing description passes; one that is present must agree on the entry point and on the
  // number of sections.
  if (const std::optional<OriginalImage>& described = findings.originalImage) {
    Require(described->entryRva == stored->entryRva &&
                described->sections.size() == stored->sections.size(),
            "the description is of the output");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // The inner block closes and flushes the stream before loadf opens the file. Truncation
    // matters because the same path serves every input: a 10-byte input after a 500-byte one must
    // not keep the other 490 bytes.
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Without time stamps every line starts with its text's own blank.
  static kestrune::HeadlessWindow window([] { return std::string(); });
  // Window and engine are built once and serve all inputs of the process. The engine is
  // constructed from the window, so the window is declared first and, as statics go in reverse
  // order, destroyed last.
  static kestrune::Engine engine(window);
  // The comma expression makes WindowLoads part of a static's initialiser, so it runs once, before
  // the first loadf.
  static const bool loaded = (kestrune::WindowLoads(engine), true);
  (void)loaded;

  const kestrune::RunResult result = kestrune::loadf(engine, InputPath());
  Require(result.outcome == kestrune::RunOutcome::Finished, "a readable file finishes its run");
  const std::string& log = engine.log.text();
  Require(log.starts_with(" Open file: kestrune-fuzz-input.exe\r\n"), "opening line");
  Require(log.ends_with("\r\n Done"), "closing line");
  Require(log.find("\r\n\r\n\r\n") == std::string::npos, "no doubled blank lines");
  Require(window.text19Text == log, "Text19 holds the report");
  // Walks the report line by line. For " a\r\n\r\n Done" the lines start at 0, 4 and 6: " a", an
  // empty one, and " Done". The last has no line break, so end is npos; substr then clips the huge
  // count to the rest of the text, and the loop stops after checking it.
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find("\r\n", start);
    const std::string_view line = std::string_view(log).substr(start, end - start);
    Require(line.empty() || line.front() == ' ', "every line begins with its blank");
    Require(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos,
            "no stray line break characters");
    if (end == std::string::npos) break;
    start = end + 2;
  }
  const kestrune::Findings& findings = engine.findings;
  // A 64-bit image's addresses, or a 64-bit original program's entry, take 16 digits.
  const bool wide = findings.imageKind == "PE32+" || (findings.original && findings.original->is64);
  const std::size_t addressDigits = wide ? 16 : 8;
  // An address that was not found passes; one that was found must have its full width, leading
  // zeros included, such as 00401000 for a 32-bit image.
  for (const auto& address : {findings.imageBase, findings.oepJump, findings.oep}) {
    Require(!address || address->text.size() == addressDigits, "addresses as wide as the image");
  }
  // A repair undoes every change diagnosed: the repaired file diagnoses clean.
  const kestrune::ByteView bytes(data, size);
  Require(findings.repairable == kestrune::Repairable(findings.tampering),
          "repairable as diagnosed");
  if (findings.repairable) {
    const std::optional<std::string> repaired =
        kestrune::RepairTampering(bytes, findings.tampering);
    Require(repaired.has_value(), "a repairable file repairs");
    Require(!kestrune::Repairable(
                kestrune::DiagnoseFile(kestrune::ByteView(std::string_view(*repaired)))),
            "a repaired file diagnoses clean");
  }
  // A change's own offset may equal the file size, but each patch must lie wholly inside the file.
  // Found and expected bytes of equal length mean a patch can be overwritten in place without
  // moving what follows.
  for (const kestrune::Tampering& t : findings.tampering) {
    Require(t.offset <= size, "tampering inside the file");
    for (const kestrune::Tampering::Patch& p : t.patches) {
      Require(p.found.size() == p.expected.size() && bytes.Fits(p.offset, p.found.size()),
              "patches inside the file");
    }
  }
  // An original program is written only from data whose checksums were
  // checked, and it is exactly as long as the packed file says.
  if (findings.elf && findings.elf->packed && findings.packedData) {
    const kestrune::UnpackResult unpacked = kestrune::UnpackFile(bytes, engine.options.maxUnpacked);
    if (unpacked.bytes) {
      Require(findings.packedData->state == kestrune::PackedData::State::Intact &&
                  findings.packedData->checksums && findings.packedData->checksums->Match(),
              "unpacked only from data whose checksums hold");
      Require(findings.original.has_value(), "unpacked with the original's headers known");
      kestrune::ImageModel model;
      kestrune::LoadImage(model, bytes);
      // The expected length is read afresh from the packed file's structure, so it does not depend
      // on what the unpacker returned.
      const kestrune::PackedStructure structure = kestrune::ReadPackedStructure(bytes, model);
      Require(structure.packedElf &&
                  unpacked.bytes->size() == structure.packedElf->OriginalSize() &&
                  unpacked.bytes->size() <= engine.options.maxUnpacked,
              "the original is as long as the file says, within the limit");
    } else {
      Require(!unpacked.error.empty(), "a reason when nothing is unpacked");
    }
  }
  // An unset isPe counts as no.
  if (findings.isPe.value_or(false)) CheckUnpackedPe(bytes, findings);
  const kestrune::ImageModel& image = engine.image;
  Require(image.entryHex.empty() || image.entryHex.size() == 200, "entryHex length");
  // Both facts are set or both are absent; one without the other breaks the invariant.
  Require(image.entryOffset.has_value() == image.entrySectionIndex.has_value(),
          "entry facts together");
  return 0;
}
