#pragma once

// --repair-to: the repaired copy of a tampered file, written beside others
// in one folder under the file's own name. An existing file is never
// replaced, and the file analysed is never written.

#include <filesystem>
#include <optional>
#include <string>

#include "kestrune/app/Engine.h"
#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"

namespace kestrune {

// Writes the copy of the run's file (`bytes`, read from `source`) into
// `folder` (made when missing) under the source's own name; sets
// findings.repairedTo, or findings.repairError with the reason.
void WriteRepairedCopy(Findings& findings, ByteView bytes, const std::filesystem::path& folder,
                       const std::filesystem::path& source);

// The repaired bytes of a file held in memory, analysed on `engine`: the
// bytes unchanged when nothing is to be repaired, none when the repair does
// not hold.
std::optional<std::string> RepairBytes(Engine& engine, std::string bytes);

}  // namespace kestrune
