#pragma once

// A packed shared library's init hook undone: the packer pointed DT_INIT, or
// the first slot of the preinit or init array, at its loader and kept the
// original value in the loader region's words.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// Over `original` (the blocks and the clear bytes already in place): the
// packed dynamic section written back at the original's, its hook undone.
// False with the reason when the file's fields do not fit together.
bool RestoreInitHook(ByteView file, const PackedElfStructure& packed,
                     std::vector<std::uint8_t>& original, std::string& problem);

}  // namespace kestrune
