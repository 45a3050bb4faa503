#include "kestrune/app/Copies.h"

#include <fstream>
#include <random>
#include <system_error>

#include "kestrune/tamper/RepairTampering.h"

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

}  // namespace

std::optional<std::filesystem::path> WriteNewFile(const std::filesystem::path& folder,
                                                  const std::filesystem::path& name,
                                                  ByteView bytes, std::string& error) {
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
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(part, code);
      error = "cannot write " + part.string();
      return std::nullopt;
    }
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
  findings.repairedTo = WriteNewFile(folder, source, ByteView(std::string_view(*repaired)),
                                     findings.repairError);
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

std::optional<std::string> RepairBytes(Engine& engine, std::string bytes) {
  AnalyseBytes(engine, "bytes", bytes);
  if (!engine.findings.repairable) return bytes;
  return RepairFile(ByteView(std::string_view(bytes)), engine.findings.tampering);
}

}  // namespace kestrune
