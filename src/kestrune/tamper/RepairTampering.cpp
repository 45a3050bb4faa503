/*
 * Undoes diagnosed changes on a copy of a file, then diagnoses that copy to see whether the repair
 * holds. RepairFile drives both steps: RepairTampering builds the copy, DiagnoseFile looks at it
 * afresh, and a copy that still shows something repairable is dropped.
 */
#include "kestrune/tamper/RepairTampering.h"

#include <algorithm>

#include "kestrune/tamper/DiagnoseTampering.h"

namespace kestrune {

std::optional<std::string> RepairTampering(ByteView file, const std::vector<Tampering>& tampering) {
  // The lowest truncating offset wins: a 1000-byte file with cuts at 900 and 800 keeps 800 bytes.
  std::uint64_t end = file.size();
  bool changes = false;
  for (const Tampering& t : tampering) {
    if (t.truncates) {
      end = std::min(end, t.offset);
      changes = true;
    }
    changes = changes || !t.patches.empty();
  }
  if (!changes) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(file.data()), static_cast<std::size_t>(end));
  for (const Tampering& t : tampering) {
    for (const Tampering::Patch& p : t.patches) {
      // A patch must find its bytes, keep their length so later offsets stay true, and end within
      // the cut; one mismatch gives up the whole repair.
      if (!file.Fits(p.offset, p.found.size()) || p.found.size() != p.expected.size() ||
          p.offset + p.expected.size() > out.size() ||
          out.compare(static_cast<std::size_t>(p.offset), p.found.size(), p.found) != 0) {
        return std::nullopt;
      }
      out.replace(static_cast<std::size_t>(p.offset), p.expected.size(), p.expected);
    }
  }
  return out;
}

std::vector<Tampering> DiagnoseFile(ByteView file) {
  ImageModel image;
  LoadImage(image, file);
  const PackedStructure structure = ReadPackedStructure(file, image);
  if (structure.packedElf) return DiagnoseElfTampering(file, *structure.packedElf, std::nullopt);
  if (structure.pe) return DiagnosePeTampering(image, *structure.pe);
  return {};
}

std::optional<std::string> RepairFile(ByteView file, const std::vector<Tampering>& tampering) {
  std::optional<std::string> repaired = RepairTampering(file, tampering);
  if (!repaired || Repairable(DiagnoseFile(ByteView(std::string_view(*repaired))))) {
    return std::nullopt;
  }
  return repaired;
}

}  // namespace kestrune
