#include "kestrune/tamper/DiagnoseTampering.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "kestrune/decode/Decompress.h"
#include "kestrune/elf/PackedElf.h"
#include "kestrune/packheader/PackHeaderFields.h"

namespace kestrune {
namespace {

constexpr std::string_view kMagic = "UPX!";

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
  t.patches.push_back({offset, std::move(found), std::move(expected)});
  return t;
}

// The magic at `offset`, when it is not "UPX!".
void CheckMagic(std::vector<Tampering>& out, ByteView file, const char* kind,
                std::uint64_t offset) {
  std::string found = BytesAt(file, offset, kMagic.size());
  if (found.size() == kMagic.size() && found != kMagic) {
    out.push_back(Replaced(kind, offset, std::move(found), std::string(kMagic), true));
  }
}

void CheckHeaderChecksum(std::vector<Tampering>& out, const PackHeaderFields& header) {
  if (!header.Checksummed() || header.ChecksumValid()) return;
  out.push_back(Replaced(tamper::kHeaderChecksum, header.offset + kPackHeaderSize - 1,
                         std::string(1, static_cast<char>(header.checksum)),
                         std::string(1, static_cast<char>(header.ExpectedChecksum())), false));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "3.96" and its NUL: the version text the packer writes before the magic.
bool IsVersionText(std::string_view text) {
  return text.size() == 5 && IsDigit(text[0]) && text[1] == '.' && IsDigit(text[2]) &&
         IsDigit(text[3]) && text[4] == '\0';
}

std::string SectionName(std::string_view name) {
  std::string field(name);
  field.resize(8, '\0');
  return field;
}

}  // namespace

std::optional<std::uint32_t> PackerBlockSize(std::uint8_t headerVersion, std::uint32_t fileSize,
                                             const std::vector<ElfProgramHeader>& original) {
  constexpr std::uint8_t kLastWholeFileVersion = 13;
  if (headerVersion <= kLastWholeFileVersion) return fileSize;
  std::uint64_t largest = 0;
  for (const ElfProgramHeader& ph : original) {
    if (ph.type == kPtLoad) largest = std::max(largest, ph.filesz);
  }
  if (largest == 0 || largest > fileSize) return std::nullopt;
  return static_cast<std::uint32_t>(largest);
}

std::vector<Tampering> DiagnoseElfTampering(ByteView file, const ElfHeader& elf,
                                            const PackedElfLayout& layout,
                                            std::optional<std::uint32_t> exactBlockSize) {
  std::vector<Tampering> out;
  const ElfBytes in(file, elf.bigEndian);
  const std::optional<PackHeaderFields> header = ReadPackHeaderFields(file, layout.packHeader);
  if (!header) return out;

  CheckMagic(out, file, tamper::kLInfoMagic, layout.lInfo + 4);
  if (layout.endMarker) CheckMagic(out, file, tamper::kEndMarkerMagic, *layout.endMarker + 4);
  CheckMagic(out, file, tamper::kPackHeaderMagic, layout.packHeader);

  // p_filesize is the original file's size, as the pack header says;
  // p_blocksize a block the unpacker can hold.
  const std::uint32_t fileSize = header->originalFileSize;
  if (layout.fileSize != fileSize || layout.blockSize == 0 || layout.blockSize > fileSize) {
    std::uint32_t blockSize = layout.blockSize;
    if (blockSize == 0 || blockSize > fileSize) blockSize = exactBlockSize.value_or(fileSize);
    out.push_back(Replaced(tamper::kPInfoSizes, layout.pInfo + 4,
                           BytesAt(file, layout.pInfo + 4, 8),
                           in.Encode(fileSize, 4) + in.Encode(blockSize, 4), false));
  }

  // The packer writes nothing after the overlay offset word; its unpacker
  // skips only zero bytes back from the end.
  const std::uint64_t trailerEnd = layout.overlayWord + 4;
  const ByteView after = file.Subview(trailerEnd, file.size() - trailerEnd);
  if (std::any_of(after.data(), after.data() + after.size(), [](std::uint8_t b) { return b; })) {
    Tampering t;
    t.kind = tamper::kTrailingBytes;
    t.offset = trailerEnd;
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
    const std::uint16_t entrySize = entrySizeKept                          ? elf.shentsize
                                    : header->version <= kLastSizedVersion ? shdrSize
                                                                           : 0;
    const unsigned word = elf.is64 ? 8 : 4;
    Tampering t;
    t.kind = tamper::kSectionHeaders;
    t.offset = elf.ShoffOffset();
    t.patches.push_back(
        {elf.ShoffOffset(), BytesAt(file, elf.ShoffOffset(), word), std::string(word, '\0')});
    t.patches.push_back({elf.ShentsizeOffset(), BytesAt(file, elf.ShentsizeOffset(), 6),
                         in.Encode(entrySize, 2) + std::string(4, '\0')});
    for (const Tampering::Patch& p : t.patches) {
      t.found += p.found;
      t.expected += p.expected;
    }
    t.size = t.found.size();
    out.push_back(std::move(t));
  }

  if (header->HasMagic()) CheckHeaderChecksum(out, *header);
  return out;
}

std::optional<std::uint64_t> LocatePePackHeader(const ImageModel& image) {
  // Where the unpacker looks for the header, around the second section's data.
  constexpr std::int64_t kBefore = 64;
  constexpr std::int64_t kAfter = 1024;
  constexpr std::array<std::uint8_t, 3> kPeFormats = {9, 21, 36};  // win32, wince, win64
  constexpr std::uint8_t kMaxLevel = 10;
  if (image.notPe || image.sections.size() < 2 || image.entrySectionIndex != 1 ||
      image.sections[0].SizeOfRawData != 0) {
    return std::nullopt;
  }
  const ByteView file = image.bytes();
  const std::int64_t data = image.sections[1].PointerToRawData;
  std::optional<std::uint64_t> whole;  // checksum and magic both hold
  std::optional<std::uint64_t> partial;
  for (std::int64_t at = std::max<std::int64_t>(0, data - kBefore); at < data + kAfter; ++at) {
    const auto h = ReadPackHeaderFields(file, static_cast<std::uint64_t>(at));
    if (!h) break;
    const bool plausible =
        std::find(kPeFormats.begin(), kPeFormats.end(), h->format) != kPeFormats.end() &&
        h->version >= kMinPackHeaderVersion && h->version <= kMaxPackHeaderVersion &&
        h->level >= 1 && h->level <= kMaxLevel && IsKnownMethod(h->method) &&
        h->compressedSize != 0 && h->compressedSize < h->uncompressedSize;
    if (!plausible) continue;
    if (h->ChecksumValid() && h->HasMagic()) {
      whole = h->offset;
      break;
    }
    if (!partial && ((h->Checksummed() && h->ChecksumValid()) || h->HasMagic())) {
      partial = h->offset;
    }
  }
  return whole ? whole : partial;
}

std::vector<Tampering> DiagnosePeTampering(const ImageModel& image, std::uint64_t packHeader) {
  std::vector<Tampering> out;
  const ByteView file = image.bytes();
  const std::optional<PackHeaderFields> header = ReadPackHeaderFields(file, packHeader);
  if (!header) return out;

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
      const bool holdsResources = rsrc != 0 && rsrc >= s.VirtualAddress &&
                                  rsrc - std::int64_t{s.VirtualAddress} < s.VirtualSize;
      if (third != "UPX2" && third != ".rsrc") names.push_back(holdsResources ? ".rsrc" : "UPX2");
    }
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
  if (header->HasMagic()) CheckHeaderChecksum(out, *header);

  // Informational: the unpacker does not read the version text.
  constexpr std::size_t kVersionTextLength = 5;
  if (packHeader >= kVersionTextLength) {
    const std::string text = BytesAt(file, packHeader - kVersionTextLength, kVersionTextLength);
    if (!IsVersionText(text)) {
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

PackedStructure ReadPackedStructure(Findings& findings, ByteView file, const ImageModel& image) {
  PackedStructure structure;
  if (image.notPe) structure.elf = ReadElfHeader(file);
  if (structure.elf) {
    findings.elf = DescribeElf(*structure.elf);
    findings.elf->packed = LocatePackedElf(file, *structure.elf);
  } else {
    structure.peHeader = LocatePePackHeader(image);
  }
  return structure;
}

void DiagnoseTampering(Findings& findings, ByteView file, const ImageModel& image,
                       const ElfHeader* elf, std::optional<std::uint64_t> peHeader,
                       std::optional<std::uint32_t> exactBlockSize) {
  findings.tampering.clear();
  if (elf && findings.elf && findings.elf->packed) {
    findings.tampering = DiagnoseElfTampering(file, *elf, *findings.elf->packed, exactBlockSize);
  } else if (peHeader) {
    findings.tampering = DiagnosePeTampering(image, *peHeader);
  }
  findings.repairable = Repairable(findings.tampering);
}

bool Repairable(const std::vector<Tampering>& tampering) {
  return std::any_of(tampering.begin(), tampering.end(),
                     [](const Tampering& t) { return t.truncates || !t.patches.empty(); });
}

}  // namespace kestrune
