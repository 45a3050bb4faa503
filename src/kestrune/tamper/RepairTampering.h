#pragma once

// The repair: a copy of the file with every diagnosed change undone, the
// bytes of the file left as they are everywhere else.

#include <optional>
#include <string>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"

namespace kestrune {

// The repaired bytes; none when nothing is to be repaired or the file no
// longer holds the bytes the diagnosis found.
std::optional<std::string> RepairTampering(ByteView file, const std::vector<Tampering>& tampering);

// The diagnosis of bytes on their own, as a run makes it.
std::vector<Tampering> DiagnoseFile(ByteView file);

// The repaired bytes, checked: the copy diagnoses clean (a trace that stops
// no unpacking aside). None when there is nothing to repair or the repair
// does not hold.
std::optional<std::string> RepairFile(ByteView file, const std::vector<Tampering>& tampering);

}  // namespace kestrune
