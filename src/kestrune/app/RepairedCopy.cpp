#include "kestrune/app/RepairedCopy.h"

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

}  // namespace

void WriteRepairedCopy(Findings& findings, ByteView bytes, const std::filesystem::path& folder,
                       const std::filesystem::path& source) {
  if (!findings.repairable) return;
  const std::optional<std::string> repaired = RepairFile(bytes, findings.tampering);
  if (!repaired) {
    findings.repairError = "the repair did not hold; nothing written";
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    findings.repairError = "cannot make " + folder.string() + ": " + error.message();
    return;
  }
  const std::filesystem::path target = folder / source.filename();
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    findings.repairError = target.string() + " exists; not overwritten";
    return;
  }
  const std::filesystem::path part = TemporaryName(target);
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(repaired->data(), static_cast<std::streamsize>(repaired->size()));
    out.close();
    if (!out) {
      std::filesystem::remove(part, error);
      findings.repairError = "cannot write " + part.string();
      return;
    }
  }
  // A hard link fails where the name exists, so a file that appeared
  // meanwhile is not replaced either; a rename is the way where links are not.
  std::filesystem::create_hard_link(part, target, error);
  if (error) {
    std::error_code exists;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, exists))) {
      findings.repairError = target.string() + " exists; not overwritten";
    } else {
      error.clear();
      std::filesystem::rename(part, target, error);
      if (error) findings.repairError = "cannot write " + target.string() + ": " + error.message();
    }
  }
  std::filesystem::remove(part, error);
  if (findings.repairError.empty()) findings.repairedTo = target;
}

std::optional<std::string> RepairBytes(Engine& engine, std::string bytes) {
  AnalyseBytes(engine, "bytes", bytes);
  if (!engine.findings.repairable) return bytes;
  return RepairFile(ByteView(std::string_view(bytes)), engine.findings.tampering);
}

}  // namespace kestrune
