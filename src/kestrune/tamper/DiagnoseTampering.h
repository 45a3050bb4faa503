#pragma once

// Tamper diagnosis: what was changed in a packed file so that the packer's
// own unpacker refuses it, each change with where it is, the bytes found and
// the bytes the packer writes there, and how to undo it. A file the packer
// wrote as it is, and any file it did not write, gets nothing.

#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/elf/ElfReader.h"
#include "kestrune/pe/basPE32Subs.h"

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

// A packed ELF file, its layout located. `exactBlockSize` is p_blocksize as
// the packer wrote it, when known: a changed p_blocksize is then restored to
// it, else to p_filesize, which the unpacker always accepts.
std::vector<Tampering> DiagnoseElfTampering(ByteView file, const ElfHeader& elf,
                                            const PackedElfLayout& layout,
                                            std::optional<std::uint32_t> exactBlockSize);

// The packer's p_blocksize rule for the given header version: up to version
// 13 the original file's size; from 14 on the largest p_filesz of the
// original program's PT_LOAD headers.
std::optional<std::uint32_t> PackerBlockSize(std::uint8_t headerVersion, std::uint32_t fileSize,
                                             const std::vector<ElfProgramHeader>& original);

// Where a PE image shows the packer's layout (the entry point in the second
// section, the first one empty in the file, and a whole pack header in the
// window the unpacker reads), that header's offset.
std::optional<std::uint64_t> LocatePePackHeader(const ImageModel& image);

// A PE image whose pack header was located.
std::vector<Tampering> DiagnosePeTampering(const ImageModel& image, std::uint64_t packHeader);

// What a file's structure shows of the packer: an ELF file's header, with its
// facts and packed layout set in findings.elf; or where a PE image's layout
// places the pack header.
struct PackedStructure {
  std::optional<ElfHeader> elf;
  std::optional<std::uint64_t> peHeader;
};
PackedStructure ReadPackedStructure(Findings& findings, ByteView file, const ImageModel& image);

// The stage: the diagnosis of a packed ELF file (`elf`, its layout in
// findings.elf) or of a PE image whose layout shows the pack header at
// `peHeader`, into findings.tampering and findings.repairable.
void DiagnoseTampering(Findings& findings, ByteView file, const ImageModel& image,
                       const ElfHeader* elf, std::optional<std::uint64_t> peHeader,
                       std::optional<std::uint32_t> exactBlockSize);

// Whether a repair undoes every change that stops unpacking.
bool Repairable(const std::vector<Tampering>& tampering);

}  // namespace kestrune
