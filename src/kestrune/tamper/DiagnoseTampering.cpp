/*
 * Compares a packed file with what the packer writes at the same places and records each
 * difference, with the patches or the cut that undo it. DiagnoseTampering picks the ELF or the PE
 * checks by which structure was located, replaces earlier findings, then tries the repair on the
 * file's bytes to settle whether it is repairable. Offsets come from the located structure, so it
 * has to be read first. An entry with neither patches nor a cut only informs.
 */
#include "kestrune/tamper/DiagnoseTampering.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/tamper/RepairTampering.h"

namespace kestrune {
namespace {

std::string BytesAt(ByteView file, std::uint64_t offset, std::uint64_t count) {
  const ByteView bytes = file.Subview(offset, count);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A change undone by writing `expected` where `found` stands.
Tampering Replaced(const char* kind, std::uint64_t offset, std::string found, std::string expected,
                   bool textual) {
  Tampering t;
  t.kind = kind;
  t.offset = offset;
  t.size = found.size();
  t.found = found;
  t.expected = expected;
  t.textual = textual;
  // The patch takes the strings last, since moving them earlier would leave the size and the
  // copies above empty.
  t.patches.push_back({offset, std::move(found), std::move(expected)});
  return t;
}

// The magic at `offset`, when it is not the one the packer writes there.
void CheckMagic(std::vector<Tampering>& out, ByteView file, const char* kind, std::uint64_t offset,
                const std::array<std::uint8_t, 4>& magic = kUpxMagic) {
  const std::string expected(magic.begin(), magic.end());
  std::string found = BytesAt(file, offset, expected.size());
  // Fewer than four bytes means the file ends inside the magic, and that is not reported as a
  // replacement.
  if (found.size() == expected.size() && found != expected) {
    out.push_back(Replaced(kind, offset, std::move(found), expected, true));
  }
}

void CheckHeaderChecksum(std::vector<Tampering>& out, const PackHeaderFields& header) {
  if (!header.Checksummed() || header.ChecksumValid()) return;
  // The checksum is the last byte of the 32-byte header: for a header at 1000 the patch goes to
  // 1031.
  out.push_back(Replaced(tamper::kHeaderChecksum, header.offset + kPackHeaderSize - 1,
                         std::string(1, static_cast<char>(header.checksum)),
                         std::string(1, static_cast<char>(header.ExpectedChecksum())), false));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "3.96" and its NUL: the version text the packer writes before the magic.
bool IsVersionText(std::string_view text) {
  // The length is tested first so that the indexing stays in range; "3.96" with its NUL passes,
  // "3.9" with its NUL does not.
  return text.size() == 5 && IsDigit(text[0]) && text[1] == '.' && IsDigit(text[2]) &&
         IsDigit(text[3]) && text[4] == '\0';
}

std::string SectionName(std::string_view name) {
  std::string field(name);
  // Padding to the full eight bytes lets a patch wipe what is left of a longer name: "UPX0" is
  // written with four NULs after it.
  field.resize(8, '\0');
  return field;
}

}  // namespace

std::optional<std::uint32_t> PackerBlockSize(const PackedElfStructure& packed,
                                             std::uint64_t fileSize,
                                             const std::vector<ElfProgramHeader>& original) {
  constexpr std::uint8_t kLastWholeFileVersion = 13;
  constexpr std::uint64_t kExecveBlock = 512 << 10;
  // p_blocksize is a 32-bit field, so an empty or larger file has no answer.
  if (fileSize == 0 || fileSize > UINT32_MAX) return std::nullopt;
  if (packed.kind == ElfPackKind::Execve) {
    return static_cast<std::uint32_t>(std::min(fileSize, kExecveBlock));
  }
  if (packed.packHeader.version <= kLastWholeFileVersion) {
    return static_cast<std::uint32_t>(fileSize);
  }
  // With PT_LOADs of 0x1000 bytes at 0 and 0x3000 bytes at 0x1000 in a file of 0x9000, the largest
  // is 0x3000 and the tail after 0x4000 is 0x5000, so the result is 0x5000.
  std::uint64_t largest = 0, highestEnd = 0;
  for (const ElfProgramHeader& ph : original) {
    if (ph.type != kPtLoad) continue;
    largest = std::max(largest, ph.filesz);
    highestEnd = std::max(highestEnd, ph.offset + ph.filesz);
  }
  // A segment ending past the file would make the subtraction below wrap around to a huge tail.
  if (largest == 0 || highestEnd > fileSize) return std::nullopt;
  return static_cast<std::uint32_t>(std::max(largest, fileSize - highestEnd));
}

std::vector<Tampering> DiagnoseElfTampering(ByteView file, const PackedElfStructure& packed,
                                            std::optional<std::uint32_t> exactBlockSize) {
  std::vector<Tampering> out;
  const ElfHeader& elf = packed.header;
  const PackedElfLayout& layout = packed.layout;
  const PackHeaderFields& header = packed.packHeader;
  const ElfBytes in(file, elf.bigEndian);

  CheckMagic(out, file, tamper::kLInfoMagic, layout.lInfo + 4, packed.LInfoMagic());
  // The end marker's place is known only if the block walk got there.
  if (layout.endMarker) CheckMagic(out, file, tamper::kEndMarkerMagic, *layout.endMarker + 4);
  CheckMagic(out, file, tamper::kPackHeaderMagic, layout.packHeader);

  // p_filesize is the original file's size; p_blocksize a block the unpacker
  // can hold. Where nothing tells the original size, nothing is expected.
  const std::uint64_t originalSize = packed.OriginalSize();
  if (originalSize != 0 && originalSize <= UINT32_MAX) {
    const auto fileSize = static_cast<std::uint32_t>(originalSize);
    std::uint32_t blockSize = layout.blockSize;
    // A block size from 1 up to the file size is kept as found. For an original of 50000 bytes,
    // 20000 stays, while 0 or 60000 becomes the exact size if given, else 50000.
    if (blockSize == 0 || blockSize > fileSize) blockSize = exactBlockSize.value_or(fileSize);
    std::string found = BytesAt(file, layout.pInfo + 4, 8);
    // Encoded in the ELF file's own byte order to compare with the raw bytes. The two adjacent
    // words go as one run, so an error in either gives a single finding.
    std::string expected = in.Encode(fileSize, 4) + in.Encode(blockSize, 4);
    if (found != expected) {
      out.push_back(
          Replaced(tamper::kPInfoSizes, layout.pInfo + 4, std::move(found), expected, false));
    }
  }

  // The packer writes nothing after the overlay offset word; its unpacker
  // skips only zero bytes back from the end.
  const std::uint64_t trailerEnd = layout.overlayWord + 4;
  const ByteView after = file.Subview(trailerEnd, file.size() - trailerEnd);
  if (std::any_of(after.data(), after.data() + after.size(), [](std::uint8_t b) { return b; })) {
    Tampering t;
    t.kind = tamper::kTrailingBytes;
    t.offset = trailerEnd;
    // The size counts all the bytes after the trailer, zeros included, while found keeps only the
    // first few: 5000 appended bytes give a size of 5000 and 16 shown. The undo is a cut, so there
    // is no patch.
    t.size = after.size();
    t.found = BytesAt(file, trailerEnd, kTrailingBytesShown);
    t.truncates = true;
    out.push_back(std::move(t));
  }

  // The packer writes no section headers: e_shoff, e_shnum and e_shstrndx
  // are 0, and e_shentsize the size of one (up to header version 13) or 0.
  const std::uint16_t shdrSize = elf.is64 ? 64 : 40;
  const bool entrySizeKept = elf.shentsize == 0 || elf.shentsize == shdrSize;
  if (elf.shoff != 0 || elf.shnum != 0 || elf.shstrndx != 0 || !entrySizeKept) {
    constexpr std::uint8_t kLastSizedVersion = 13;
    // An acceptable entry size is left alone. In a 64-bit file a value of 7 becomes 64 at header
    // version 13 and 0 at version 14.
    const std::uint16_t entrySize = entrySizeKept                         ? elf.shentsize
                                    : header.version <= kLastSizedVersion ? shdrSize
                                                                          : 0;
    // e_shoff is as wide as the ELF class's file offsets.
    const unsigned word = elf.is64 ? 8 : 4;
    Tampering t;
    t.kind = tamper::kSectionHeaders;
    t.offset = elf.ShoffOffset();
    t.patches.push_back(
        {elf.ShoffOffset(), BytesAt(file, elf.ShoffOffset(), word), std::string(word, '\0')});
    // e_shentsize, e_shnum and e_shstrndx are adjacent two-byte fields, so six bytes cover them.
    // Other header fields lie between them and e_shoff, hence two patches.
    t.patches.push_back({elf.ShentsizeOffset(), BytesAt(file, elf.ShentsizeOffset(), 6),
                         in.Encode(entrySize, 2) + std::string(4, '\0')});
    // The finding shows both patches joined, 14 bytes for a 64-bit file and 10 for a 32-bit one,
    // though its offset names only the first place.
    for (const Tampering::Patch& p : t.patches) {
      t.found += p.found;
      t.expected += p.expected;
    }
    t.size = t.found.size();
    out.push_back(std::move(t));
  }

  if (header.HasMagic()) CheckHeaderChecksum(out, header);
  return out;
}

// Relies on LocatePackedPe having accepted the image, which guarantees the two sections indexed
// below.
std::vector<Tampering> DiagnosePeTampering(const ImageModel& image, const PackedPeStructure& pe) {
  std::vector<Tampering> out;
  const ByteView file = image.bytes();
  const PackHeaderFields& header = pe.packHeader;
  const std::uint64_t packHeader = header.offset;

  // The packer names its sections UPX0 and UPX1, and the third UPX2, or
  // .rsrc where the resource directory lies in it.
  const std::string first = FullSectionName(image, 0), second = FullSectionName(image, 1);
  if (first != "UPX0" || second != "UPX1") {
    const std::uint64_t table = SectionTableOffset(image);
    Tampering t;
    t.kind = tamper::kSectionNames;
    t.offset = table;
    t.textual = true;
    std::vector<std::string> names = {"UPX0", "UPX1"};
    if (image.sections.size() > 2) {
      const std::string third = FullSectionName(image, 2);
      const SectionRecord& s = image.sections[2];
      const std::int64_t rsrc = ResourceDirectoryRva(image);
      // A resource directory RVA of 0 means there is none. A section at 0x9000 with a virtual size
      // of 0x1000 holds RVAs 0x9000 to 0x9FFF; the difference is taken in 64 bits.
      const bool holdsResources = rsrc != 0 && rsrc >= s.VirtualAddress &&
                                  rsrc - std::int64_t{s.VirtualAddress} < s.VirtualSize;
      if (third != "UPX2" && third != ".rsrc") names.push_back(holdsResources ? ".rsrc" : "UPX2");
    }
    // The position in names is the section's index, so the third name may only be appended after
    // the first two. Both of those are patched even if just one is wrong.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::uint64_t at = table + i * kSectionRecordSize;
      t.patches.push_back({at, BytesAt(file, at, 8), SectionName(names[i])});
      t.found += t.patches.back().found;
      t.expected += t.patches.back().expected;
    }
    t.size = t.found.size();
    out.push_back(std::move(t));
  }

  CheckMagic(out, file, tamper::kPackHeaderMagic, packHeader);
  // A header without its magic was located only because its checksum held, so this test loses
  // nothing.
  if (header.HasMagic()) CheckHeaderChecksum(out, header);

  // Informational: the unpacker does not read the version text.
  constexpr std::size_t kVersionTextLength = 5;
  // Keeps the subtraction from wrapping when the header starts within the first five bytes; for a
  // header at 0x400 the text starts at 0x3FB.
  if (packHeader >= kVersionTextLength) {
    const std::string text = BytesAt(file, packHeader - kVersionTextLength, kVersionTextLength);
    if (!IsVersionText(text)) {
      // Without patches or a cut, this entry alone does not make the file repairable.
      Tampering t;
      t.kind = tamper::kVersionText;
      t.offset = packHeader - kVersionTextLength;
      t.size = text.size();
      t.found = text;
      t.textual = true;
      out.push_back(std::move(t));
    }
  }
  return out;
}

void DiagnoseTampering(Findings& findings, ByteView file, const ImageModel& image,
                       const PackedStructure& structure,
                       std::optional<std::uint32_t> exactBlockSize) {
  // Cleared first so that a file with neither structure keeps no findings from an earlier run.
  findings.tampering.clear();
  if (structure.packedElf) {
    findings.tampering = DiagnoseElfTampering(file, *structure.packedElf, exactBlockSize);
  } else if (structure.pe) {
    findings.tampering = DiagnosePeTampering(image, *structure.pe);
  }
  // The repair is attempted only if some finding can be undone, and its result has to exist as
  // well.
  findings.repairable =
      Repairable(findings.tampering) && RepairFile(file, findings.tampering).has_value();
}

bool Repairable(const std::vector<Tampering>& tampering) {
  // One finding with a patch or a cut is enough, whatever informational entries stand beside it;
  // an empty list gives false.
  return std::any_of(tampering.begin(), tampering.end(),
                     [](const Tampering& t) { return t.truncates || !t.patches.empty(); });
}

}  // namespace kestrune
