/*
 * Turns a packed file back into the original program, or into an error without bytes. UnpackFile
 * loads the image, reads the packed structure and decodes the data; Unpack then turns away data
 * that is not intact and picks the ELF or PE path. The decoded buffer is moved along, so callers
 * must not use it afterwards.
 */
#include "kestrune/unpack/Unpack.h"

#include <cstring>

#include "kestrune/unpack/ElfSharedLibrary.h"
#include "kestrune/unpack/UnpackPe.h"

namespace kestrune {
namespace {

UnpackResult Failed(std::string error) {
  return {std::nullopt, std::move(error)};
}

// Why data that is not intact cannot be unpacked.
std::string NotIntact(const PackedData& data) {
  std::string error;
  switch (data.state) {
    case PackedData::State::Intact:
      break;
    case PackedData::State::Damaged:
      error = "the packed data is damaged";
      break;
    case PackedData::State::Implausible:
      error = "the packed data is implausible";
      break;
    case PackedData::State::CannotTell:
      error = "the packed data cannot be found";
      break;
    case PackedData::State::NotChecked:
      error = "the packed data cannot be decoded";
      break;
  }
  // A damaged state with reason "x" reads "the packed data is damaged (x)".
  if (!data.reason.empty()) error += " (" + data.reason + ")";
  return error;
}

UnpackResult UnpackElf(ByteView file, const PackedElfStructure& packed, DecodedData&& decoded) {
  // Stays valid after the move below, which takes only decoded.bytes.
  const PackedDataCheck& check = decoded.check;
  if (!check.placement) {
    return Failed("the blocks do not rebuild the original: " +
                  (check.placementProblem.empty() ? check.reason : check.placementProblem));
  }
  std::vector<std::uint8_t> out = std::move(decoded.bytes);
  if (out.size() != check.placement->size) return Failed("the original was not decoded");
  // copy.from counts in the packed file, copy.to in the output.
  for (const ClearCopy& copy : check.placement->copies) {
    if (!file.Fits(copy.from, copy.size)) {
      return Failed("the bytes kept in the clear run past the end of the file");
    }
    std::memcpy(out.data() + copy.to, file.data() + copy.from, copy.size);
  }
  // Done after the clear copies, so none of them can overwrite what it restores.
  if (packed.kind == ElfPackKind::SharedLibrary) {
    std::string problem;
    if (!RestoreInitHook(file, packed, out, problem)) return Failed(problem);
  }
  return {std::move(out), {}};
}

}  // namespace

UnpackResult Unpack(ByteView file, const ImageModel& image, const PackedStructure& structure,
                    DecodedData&& decoded, std::uint64_t maxUnpacked) {
  if (!structure.packedElf && !structure.pe) return Failed("not packed by the packer");
  const PackedData& data = decoded.check;
  if (data.state != PackedData::State::Intact) return Failed(NotIntact(data));
  // ELF wins if both are set; past this line the first check guarantees structure.pe.
  if (structure.packedElf) return UnpackElf(file, *structure.packedElf, std::move(decoded));
  // The limit is needed again because alignment and the overlay can make the file larger than the
  // decoded stream.
  return UnpackPe(file, image, *structure.pe, std::move(decoded.bytes), maxUnpacked);
}

UnpackResult UnpackFile(ByteView file, std::uint64_t maxUnpacked) {
  ImageModel image;
  LoadImage(image, file);
  const PackedStructure structure = ReadPackedStructure(file, image);
  // Dropped on return; callers see only the result's error text.
  Findings findings;
  DecodedData decoded = ReadPackedData(findings, file, structure, maxUnpacked, true);
  return Unpack(file, image, structure, std::move(decoded), maxUnpacked);
}

}  // namespace kestrune
