#include "kestrune/decode/ReadPackedData.h"

#include "kestrune/elf/PackedElf.h"
#include "kestrune/packheader/PackHeaderFields.h"

namespace kestrune {
namespace {

void ReadOriginal(Findings& findings, const std::string& firstBlock) {
  const std::optional<ElfHeader> original = ReadElfHeader(ByteView(std::string_view(firstBlock)));
  if (!original) return;
  OriginalProgram program;
  program.is64 = original->is64;
  program.machine = original->machine;
  program.entry = HexValue::Of(original->entry, original->is64 ? 16 : 8);
  program.programHeaders = original->programHeaders;
  findings.oep = program.entry;
  findings.original = std::move(program);
}

}  // namespace

bool PackedWithoutTrailer(ByteView file, const ElfHeader& elf) {
  const std::optional<std::uint64_t> lInfo = elf.ProgramHeadersEnd();
  if (!lInfo || elf.phoff >= file.size() || !file.Fits(*lInfo, kLInfoSize + kPInfoSize)) {
    return false;
  }
  const ElfBytes in(file, elf.bigEndian);
  return file.Read32(*lInfo + 4) == kUpxMagicWord && in.Read32(*lInfo + kLInfoSize) == 0;
}

void ReadPackedData(Findings& findings, ByteView file, const ElfHeader* elf,
                    const ImageModel& image, std::optional<std::uint64_t> peHeader,
                    std::uint64_t maxUnpacked) {
  if (elf) {
    if (!findings.elf || !findings.elf->packed) {
      if (PackedWithoutTrailer(file, *elf)) {
        findings.packedData = PackedData{};
        findings.packedData->reason = "no trailer points to the packed data";
      }
      return;
    }
    const PackedElfLayout& layout = *findings.elf->packed;
    const std::optional<PackHeaderFields> header = ReadPackHeaderFields(file, layout.packHeader);
    ElfPackedInput input;
    input.bigEndian = elf->bigEndian;
    input.firstBInfo = layout.firstBInfo;
    input.loaderSize = layout.loaderSize;
    input.fileSize = header->originalFileSize;
    // A changed p_blocksize bounds nothing: the whole original file does.
    input.blockSize = layout.blockSize != 0 && layout.blockSize <= input.fileSize ? layout.blockSize
                                                                                  : input.fileSize;
    input.maxUnpacked = maxUnpacked;
    PackedDataCheck check = CheckElfPackedData(file, input);
    ReadOriginal(findings, check.firstBlock);
    findings.packedData = static_cast<PackedData&&>(std::move(check));
    return;
  }
  if (!peHeader) return;
  const std::optional<PackHeaderFields> header = ReadPackHeaderFields(file, *peHeader);
  const std::optional<std::uint64_t> stream = LocatePeStream(image);
  if (!header || !stream) {
    findings.packedData = PackedData{};
    findings.packedData->reason = "the loader does not say where the packed data is";
    return;
  }
  PePackedInput input;
  input.streamOffset = *stream;
  input.method = header->method;
  input.compressedSize = header->compressedSize;
  input.uncompressedSize = header->uncompressedSize;
  input.maxUnpacked = maxUnpacked;
  findings.packedData = static_cast<PackedData&&>(CheckPePackedData(file, input));
}

}  // namespace kestrune
