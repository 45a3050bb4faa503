#pragma once

// The packer's structure in a file, read once and shared by every stage that
// needs it (the verdict, the decoders, the tamper diagnosis, the unpacker).
// Every structure is located by what points to it (the program headers, the
// trailer's last word, the loader's entry code, the section table) and by
// checks that must agree, never by a magic alone: a replaced magic does not
// hide it and a stray one does not invent it. Values are kept as found.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/elf/ElfReader.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

inline constexpr std::uint64_t kLInfoSize = 12;
inline constexpr std::uint64_t kPInfoSize = 12;
inline constexpr std::uint64_t kBInfoSize = 12;
// How far back from the end of the file the trailer is looked for: bytes
// appended after it are skipped up to this much, so the search stays short
// however large the file.
inline constexpr std::uint64_t kTrailerSearchSpan = std::uint64_t{1} << 20;
// More blocks than this are not walked: the packer writes one or a few per
// segment and gap (the whole-file layout one per 512 KiB), and a hostile
// chain of tiny blocks must not make the record outgrow the file.
inline constexpr std::size_t kMaxBlocks = std::size_t{1} << 16;

// The execve layout's l_info magic: 7F "UPX".
inline constexpr std::array<std::uint8_t, 4> kExecveMagic = {0x7F, 'U', 'P', 'X'};
inline constexpr std::uint8_t kExecveFormat = 10;

// One b_info record and the stored bytes after it.
struct PackedBlock {
  std::uint64_t offset = 0;        // of the b_info
  std::uint32_t uncompressed = 0;  // sz_unc
  std::uint32_t compressed = 0;    // sz_cpr
  std::uint8_t method = 0;         // b_method
  std::uint8_t filter = 0;         // b_ftid
  std::uint8_t cto = 0;            // b_cto8

  std::uint64_t DataOffset() const { return offset + kBInfoSize; }
  // Stored as it was: nothing to decode or unfilter.
  bool Stored() const { return compressed == uncompressed; }
};

// How the blocks of a packed ELF file map back onto the original.
enum class ElfPackKind {
  Program,        // a main program (PIE included): segments, then gaps
  SharedLibrary,  // the bytes below the first executable code kept in the clear
  Execve,         // the whole file as one stream (format 10)
};

// Where the walk of the b_info chain stopped short of the end marker.
struct WalkFailure {
  std::uint64_t offset = 0;  // the place that holds no block where one belongs
  std::size_t block = 0;     // 1-based: the block that was expected there
  std::string reason;
};

struct PackedElfStructure {
  ElfHeader header;  // the packed file's own
  PackedElfLayout layout;
  PackHeaderFields packHeader;  // at layout.packHeader, read whatever its magic holds
  ElfPackKind kind = ElfPackKind::Program;
  // The blocks in file order, from the first b_info to the end marker.
  std::vector<PackedBlock> blocks;
  // Where the walk stepped over the loader region (3.09 on), if it did.
  std::optional<std::uint64_t> loaderRegion;
  // Why the walk did not reach the end marker; none when it did
  // (layout.endMarker is then where it ended).
  std::optional<WalkFailure> walkFailure;
  std::uint64_t blocksTotal = 0;  // the sz_unc of all blocks walked

  // The original file's size as the file tells it: the pack header's (its
  // u_file_size), else p_filesize, else the blocks' total; 0 when none says.
  std::uint64_t OriginalSize() const;
  // The bytes l_info's magic holds when the packer wrote it.
  const std::array<std::uint8_t, 4>& LInfoMagic() const;
  // Whether one of the "UPX!" magics the packer wrote was replaced.
  bool MagicReplaced(ByteView file) const;
};

struct PackedPeStructure {
  PackHeaderFields packHeader;  // read whatever its magic holds
  // The compressed stream's file offset, as the loader's entry code names it.
  std::optional<std::uint64_t> stream;
};

struct PackedStructure {
  std::optional<ElfHeader> elf;  // any ELF file
  std::optional<PackedElfStructure> packedElf;
  // An ELF file that shows the packer's l_info and p_info where they belong
  // although no trailer points back to them: packed, its data's place lost.
  bool elfWithoutTrailer = false;
  std::optional<PackedPeStructure> pe;
};

// The stage: reads the structure of the file (`image` already loaded over it).
PackedStructure ReadPackedStructure(ByteView file, const ImageModel& image);

// The facts the findings show of an ELF file: its header, and its packed
// layout where there is one.
ElfFacts DescribePackedElf(const PackedStructure& structure);

// The parts, for tests and for checking a repair on its own bytes.
std::optional<PackedElfStructure> LocatePackedElf(ByteView file, const ElfHeader& elf);
std::optional<PackedPeStructure> LocatePackedPe(const ImageModel& image);
// Where a PE's one stream starts, from the loader's entry code (60 BE imm32,
// a DLL's within its first 32 bytes; PE32+: 48 8D 35 rel32 among the first 32
// bytes), mapped to a file offset through the section records.
std::optional<std::uint64_t> LocatePeStream(const ImageModel& image);

// Whether the pack header's format is one the packer writes into an ELF file.
bool IsElfFormat(std::uint8_t format);

}  // namespace kestrune
