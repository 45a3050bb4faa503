#include "kestrune/app/Copies.h"

#include <fstream>
#include <random>
#include <system_error>

#include "kestrune/base/FileSource.h"
#include "kestrune/tamper/DiagnoseTampering.h"
#include "kestrune/tamper/RepairTampering.h"
#include "kestrune/unpack/DescribePe.h"

namespace kestrune {
namespace {

// A name of its own in the folder for the copy while it is written, so that
// no reader ever sees half a file under the final name.
std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  std::random_device random;
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(random()) + ".part");
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// A path in a message, as UTF-8 whatever the platform's own encoding.
std::string Shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path as the file system resolves it, as far as it exists.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, code);
  if (code) return std::filesystem::absolute(path, code).lexically_normal();
  return resolved;
}

// Whether writing `target` writes over `source`: the same name, however
// written, or another name of the same file (a hard or symbolic link).
bool WritesOver(const std::filesystem::path& target, const std::filesystem::path& source) {
  if (Resolved(target) == Resolved(source)) return true;
  std::error_code code;
  const bool same = std::filesystem::equivalent(target, source, code);
  return same && !code;
}

// Writes `bytes` to the temporary name `part`; removes it again when that fails.
bool WritePart(const std::filesystem::path& part, ByteView bytes) {
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) return true;
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  return false;
}

// Writes `bytes` to `target`, replacing what is there: under a temporary
// name in the same folder first, then renamed into place, so that the target
// is never left half written.
bool ReplaceFile(const std::filesystem::path& target, ByteView bytes, std::string& error) {
  const std::filesystem::path part = TemporaryName(target);
  if (!WritePart(part, bytes)) {
    error = "cannot write in " + Shown(target.parent_path());
    return false;
  }
  std::error_code code;
  std::filesystem::rename(part, target, code);
  if (code) {
    error = "cannot write " + Shown(target) + ": " + code.message();
    std::filesystem::remove(part, code);
    return false;
  }
  return true;
}

// The repaired bytes, from a diagnosis made as the run made it.
std::optional<std::string> RepairedBytes(ByteView bytes, const RunOptions& runOptions) {
  ImageModel image;
  LoadImage(image, bytes);
  const PackedStructure structure = ReadPackedStructure(bytes, image);
  RunOptions options = runOptions;
  options.unpackTo.reset();
  Findings findings;
  DecodeAndDiagnose(findings, bytes, image, structure, options);
  if (!findings.repairable) return std::nullopt;
  return RepairFile(bytes, findings.tampering);
}

}  // namespace

std::optional<std::filesystem::path> WriteNewFile(const std::filesystem::path& folder,
                                                  const std::filesystem::path& name, ByteView bytes,
                                                  std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    error = "cannot make " + folder.string() + ": " + code.message();
    return std::nullopt;
  }
  // Only the file name: a name never leads out of the folder.
  const std::filesystem::path file = name.filename();
  if (file.empty() || file == "." || file == "..") {
    error = "no file name to write under";
    return std::nullopt;
  }
  const std::filesystem::path target = folder / file;
  if (Exists(target)) {
    error = target.string() + " exists; not overwritten";
    return std::nullopt;
  }
  const std::filesystem::path part = TemporaryName(target);
  if (!WritePart(part, bytes)) {
    error = "cannot write " + part.string();
    return std::nullopt;
  }
  // A hard link fails where the name exists, so a file that appeared
  // meanwhile is not replaced either; a rename is the way where links are not.
  std::filesystem::create_hard_link(part, target, code);
  if (code) {
    if (Exists(target)) {
      error = target.string() + " exists; not overwritten";
    } else {
      code.clear();
      std::filesystem::rename(part, target, code);
      if (code) error = "cannot write " + target.string() + ": " + code.message();
    }
  }
  std::filesystem::remove(part, code);
  if (!error.empty()) return std::nullopt;
  return target;
}

void WriteRepairedCopy(Findings& findings, ByteView bytes, const std::filesystem::path& folder,
                       const std::filesystem::path& source) {
  if (!findings.repairable) return;
  const std::optional<std::string> repaired = RepairFile(bytes, findings.tampering);
  if (!repaired) {
    findings.repairError = "the repair did not hold; nothing written";
    return;
  }
  findings.repairedTo =
      WriteNewFile(folder, source, ByteView(std::string_view(*repaired)), findings.repairError);
}

void WriteUnpackedCopy(Findings& findings, UnpackResult&& unpacked,
                       const std::filesystem::path& folder, const std::filesystem::path& source) {
  if (!unpacked.bytes) {
    findings.unpackError = std::move(unpacked.error);
    return;
  }
  findings.unpackedTo =
      WriteNewFile(folder, source, ByteView(unpacked.bytes->data(), unpacked.bytes->size()),
                   findings.unpackError);
}

DecodedData DecodeAndDiagnose(Findings& findings, ByteView bytes, const ImageModel& image,
                              const PackedStructure& structure, const RunOptions& options) {
  DecodedData decoded;
  std::optional<std::uint32_t> exactBlockSize;
  if (options.decompress || options.unpackTo) {
    decoded = ReadPackedData(findings, bytes, structure, options.maxUnpacked,
                             options.unpackTo.has_value());
    if (findings.original && structure.packedElf) {
      exactBlockSize = PackerBlockSize(*structure.packedElf, structure.packedElf->OriginalSize(),
                                       findings.original->programHeaders);
    }
    // A Windows program's original is read from its stream whole and checked.
    if (structure.pe && findings.packedData &&
        findings.packedData->state == PackedData::State::Intact) {
      std::string ignored;
      findings.originalImage = DescribeOriginalPe(
          bytes, image, *structure.pe, ByteView(decoded.bytes.data(), decoded.bytes.size()),
          options.maxUnpacked, ignored);
    }
  }
  DiagnoseTampering(findings, bytes, image, structure, exactBlockSize);
  return decoded;
}

SaveChoices WhatCanBeSaved(const Engine& engine) {
  const Findings& findings = engine.findings;
  if (engine.running || engine.findingsFile.empty() || findings.outcome != RunOutcome::Finished) {
    return {};
  }
  SaveChoices choices;
  choices.repaired = findings.repairable;
  // The packer's layout found, and its packed data intact.
  choices.unpacked = findings.packedData &&
                     findings.packedData->state == PackedData::State::Intact &&
                     ((findings.elf && findings.elf->packed) || findings.originalImage);
  return choices;
}

std::filesystem::path ProposedSavePath(const Engine& engine, SaveKind kind) {
  const std::filesystem::path& source = engine.findingsFile;
  std::filesystem::path name = source.stem();
  name += kind == SaveKind::RepairedCopy ? ".repaired" : ".unpacked";
  name += source.extension();
  return source.parent_path() / name;
}

bool SaveCopy(Engine& engine, SaveKind kind, const std::filesystem::path& target,
              std::string& error) {
  error.clear();
  if (engine.running) {
    error = "a file is being analysed";
    return false;
  }
  const SaveChoices choices = WhatCanBeSaved(engine);
  if (kind == SaveKind::RepairedCopy && !choices.repaired) {
    error = "the last file analysed has nothing a repair undoes";
    return false;
  }
  if (kind == SaveKind::UnpackedProgram && !choices.unpacked) {
    error = "the last file analysed cannot be unpacked";
    return false;
  }
  const std::filesystem::path& source = engine.findingsFile;
  if (target.empty() || !target.has_filename()) {
    error = "no file name to save under";
    return false;
  }
  if (WritesOver(target, source)) {
    error = Shown(target) + " is the file analysed: it is never written";
    return false;
  }
  // Read again: the run kept no bytes, and what is saved is what the file
  // holds now.
  ReadBuffer buffer;
  std::string reason;
  const std::optional<ByteView> bytes = buffer.Read(source, reason);
  if (!bytes) {
    error = "cannot read " + Shown(source) + ": " + reason;
    return false;
  }
  if (kind == SaveKind::RepairedCopy) {
    const std::optional<std::string> repaired = RepairedBytes(*bytes, engine.options);
    if (!repaired) {
      error = "the repair did not hold; nothing written";
      return false;
    }
    return ReplaceFile(target, ByteView(std::string_view(*repaired)), error);
  }
  const UnpackResult unpacked = UnpackFile(*bytes, engine.options.maxUnpacked);
  if (!unpacked.bytes) {
    error = "not unpacked: " + unpacked.error;
    return false;
  }
  return ReplaceFile(target, ByteView(unpacked.bytes->data(), unpacked.bytes->size()), error);
}

bool SaveRepairedCopy(Engine& engine, const std::filesystem::path& target, std::string& error) {
  return SaveCopy(engine, SaveKind::RepairedCopy, target, error);
}

bool SaveUnpackedProgram(Engine& engine, const std::filesystem::path& target, std::string& error) {
  return SaveCopy(engine, SaveKind::UnpackedProgram, target, error);
}

std::optional<std::string> RepairBytes(Engine& engine, std::string bytes) {
  AnalyseBytes(engine, "bytes", bytes);
  if (!engine.findings.repairable) return bytes;
  return RepairFile(ByteView(std::string_view(bytes)), engine.findings.tampering);
}

}  // namespace kestrune
