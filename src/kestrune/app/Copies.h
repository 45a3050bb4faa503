#pragma once

// The copies a run writes beside others in one folder under the analysed
// file's own name: the repaired file (--repair-to) and the original program
// unpacked (--unpack-to). An existing file is never replaced, and the file
// analysed is never written.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/app/Engine.h"
#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/unpack/Unpack.h"

namespace kestrune {

// Writes `bytes` into `folder` (made when missing) under `name`'s file name:
// under a temporary name first, then linked into place, so that no reader
// ever sees half a file and a file that exists is never replaced. The path
// written, or none with the reason in `error`.
std::optional<std::filesystem::path> WriteNewFile(const std::filesystem::path& folder,
                                                  const std::filesystem::path& name,
                                                  ByteView bytes, std::string& error);

// Writes the repaired copy of the run's file (`bytes`, read from `source`);
// sets findings.repairedTo, or findings.repairError with the reason.
void WriteRepairedCopy(Findings& findings, ByteView bytes, const std::filesystem::path& folder,
                       const std::filesystem::path& source);

// Writes the original program the run unpacked; sets findings.unpackedTo,
// or findings.unpackError with the reason.
void WriteUnpackedCopy(Findings& findings, UnpackResult&& unpacked,
                       const std::filesystem::path& folder, const std::filesystem::path& source);

// The repaired bytes of a file held in memory, analysed on `engine`: the
// bytes unchanged when nothing is to be repaired, none when the repair does
// not hold.
std::optional<std::string> RepairBytes(Engine& engine, std::string bytes);

}  // namespace kestrune
