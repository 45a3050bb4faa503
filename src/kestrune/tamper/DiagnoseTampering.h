#pragma once

// Tamper diagnosis: what was changed in a packed file so that the packer's
// own unpacker refuses it, each change with where it is, the bytes found and
// the bytes the packer writes there, and how to undo it. A file the packer
// wrote as it is, and any file it did not write, gets nothing. A finding
// never expects the bytes that are there.

#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// The fixed identifiers of the kinds.
namespace tamper {
inline constexpr const char* kLInfoMagic = "l_info_magic";
inline constexpr const char* kEndMarkerMagic = "end_marker_magic";
inline constexpr const char* kPackHeaderMagic = "pack_header_magic";
inline constexpr const char* kPInfoSizes = "p_info_sizes";
inline constexpr const char* kTrailingBytes = "trailing_bytes";
inline constexpr const char* kSectionHeaders = "section_headers";
inline constexpr const char* kHeaderChecksum = "header_checksum";
inline constexpr const char* kSectionNames = "section_names";
inline constexpr const char* kVersionText = "version_text";
}  // namespace tamper

// At most this many of the bytes after the trailer are kept as found.
inline constexpr std::size_t kTrailingBytesShown = 16;

// A packed ELF file. `exactBlockSize` is p_blocksize as the packer wrote it,
// when known: a changed p_blocksize is then restored to it, else to the
// original size, which the unpacker always accepts.
std::vector<Tampering> DiagnoseElfTampering(ByteView file, const PackedElfStructure& packed,
                                            std::optional<std::uint32_t> exactBlockSize);

// The packer's p_blocksize: up to header version 13 the original file's
// size; from 14 on the larger of the largest p_filesz among the original
// program's PT_LOAD headers and the bytes after the highest PT_LOAD's end;
// the execve layout's 512 KiB, or the whole file when it is smaller.
std::optional<std::uint32_t> PackerBlockSize(const PackedElfStructure& packed,
                                             std::uint64_t fileSize,
                                             const std::vector<ElfProgramHeader>& original);

// A PE image whose pack header the structure located.
std::vector<Tampering> DiagnosePeTampering(const ImageModel& image, const PackedPeStructure& pe);

// The stage: the diagnosis of a file whose structure shows the packer's
// layout, into findings.tampering; findings.repairable when the repair of
// what it found holds.
void DiagnoseTampering(Findings& findings, ByteView file, const ImageModel& image,
                       const PackedStructure& structure,
                       std::optional<std::uint32_t> exactBlockSize);

// Whether a repair undoes every change that stops unpacking.
bool Repairable(const std::vector<Tampering>& tampering);

}  // namespace kestrune
