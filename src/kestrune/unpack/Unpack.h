#pragma once

// The unpacker: the original program of a packed file, byte for byte as the
// packer's own unpacker writes it, from the structure read once and the data
// decoded once. Tampered copies unpack as their untampered originals do:
// nothing here reads a magic.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/decode/ReadPackedData.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

struct UnpackResult {
  std::optional<std::vector<std::uint8_t>> bytes;  // the original program
  std::string error;                               // why none, as a user reads it
};

// From a run's decoded data (decoded with the ELF blocks placed in the
// original). Takes the decoded bytes over; the original written may not be
// larger than `maxUnpacked`.
UnpackResult Unpack(ByteView file, const ImageModel& image, const PackedStructure& structure,
                    DecodedData&& decoded, std::uint64_t maxUnpacked);

// The whole way from the file's bytes: structure, decoding, rebuilding.
UnpackResult UnpackFile(ByteView file, std::uint64_t maxUnpacked);

}  // namespace kestrune
