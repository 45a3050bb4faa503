/*
 * Rebuilds the image model from a file's bytes: the headers are checked and decoded, then the
 * section holding the entry point gives the entry's place in the file. Each header is first copied
 * into a zero-padded Block and then read field by field at fixed offsets, so decoding depends on
 * neither alignment nor the host's byte order. LoadImage clears the entry facts before anything
 * can fail and sets them together at the end, so an early return leaves none. ReadPeHeaders may
 * fill records and still return false, so notPe must be checked before they are trusted.
 */
#include <array>

#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {
namespace {

// A header block copied out of the file: the bytes that lie in the file, the
// rest (a block that starts inside the file but runs past its end) zero.
template <std::size_t N>
class Block {
 public:
  Block(ByteView file, std::uint64_t offset) {
    const ByteView part = file.Subview(offset, N);
    // The view's size bounds the copy, not N: a 64-byte block over a 40-byte file copies 40 bytes
    // and leaves the last 24 zero.
    for (std::size_t i = 0; i < part.size(); ++i) bytes_[i] = part.data()[i];
  }
  std::int8_t I8(std::size_t at) const { return static_cast<std::int8_t>(bytes_[at]); }
  std::int16_t I16(std::size_t at) const {
    return static_cast<std::int16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::uint32_t U32(std::size_t at) const {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes_[at]) |
           (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
  }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  std::int64_t I64(std::size_t at) const {
    // The high half must be 64 bits wide before the shift by 32. Halves 0x40000000 and 1 give
    // 0x140000000.
    return static_cast<std::int64_t>(U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32));
  }
  template <std::size_t M>
  std::array<char, M> Chars(std::size_t at) const {
    std::array<char, M> out{};
    for (std::size_t i = 0; i < M; ++i) out[i] = static_cast<char>(bytes_[at + i]);
    return out;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

ImageDosHeader DecodeDosHeader(const Block<kDosHeaderSize>& b) {
  ImageDosHeader h;
  h.e_magic = b.Chars<2>(0);
  h.e_cblp = b.I16(2);
  h.e_cp = b.I16(4);
  h.e_crlc = b.I16(6);
  h.e_cparhdr = b.I16(8);
  h.e_minalloc = b.I16(10);
  h.e_maxalloc = b.I16(12);
  h.e_ss = b.I16(14);
  h.e_sp = b.I16(16);
  h.e_csum = b.I16(18);
  h.e_ip = b.I16(20);
  h.e_cs = b.I16(22);
  h.e_lfarlc = b.I16(24);
  h.e_ovno = b.I16(26);
  // Four reserved words fill bytes 28 to 35; the ten of e_res2 fill 40 to 59, right up to
  // e_lfanew.
  for (std::size_t i = 0; i < 4; ++i) h.e_res[i] = b.I16(28 + 2 * i);
  h.e_oemid = b.I16(36);
  h.e_oeminfo = b.I16(38);
  for (std::size_t i = 0; i < 10; ++i) h.e_res2[i] = b.I16(40 + 2 * i);
  h.e_lfanew = b.I32(60);
  return h;
}

using NtBlock = Block<kNtHeadersSize>;

ImageFileHeader DecodeFileHeader(const NtBlock& b) {
  ImageFileHeader f;
  // Offsets count from the start of the NT headers, so the four signature bytes come first.
  f.Machine = b.I16(4);
  f.NumberOfSections = b.I16(6);
  f.TimeDateStamp = b.I32(8);
  f.PointerToSymbolTable = b.I32(12);
  f.NumberOfSymbols = b.I32(16);
  // Going through uint16_t keeps a size of 0x8000 or more positive, so the section table offset
  // cannot move backwards.
  f.SizeOfOptionalHeader = static_cast<std::uint16_t>(b.I16(20));
  f.Characteristics = b.I16(22);
  return f;
}

// The fields that both layouts keep at the same places.
template <typename OptionalHeader>
void DecodeSharedFields(const NtBlock& b, OptionalHeader& o) {
  constexpr std::size_t at = kOptionalHeaderOffset;
  o.Magic = b.I16(at + 0);
  o.MajorLinkerVersion = b.I8(at + 2);
  o.MinorLinkerVersion = b.I8(at + 3);
  o.SizeOfCode = b.I32(at + 4);
  o.SizeOfInitializedData = b.I32(at + 8);
  o.SizeOfUninitializedData = b.I32(at + 12);
  o.AddressOfEntryPoint = b.I32(at + 16);
  o.BaseOfCode = b.I32(at + 20);
  // Bytes 24 to 31 are skipped here because the layouts differ there: BaseOfData and a 32-bit
  // ImageBase in PE32, one 64-bit ImageBase in PE32+.
  o.SectionAlignment = b.I32(at + 32);
  o.FileAlignment = b.I32(at + 36);
  o.MajorOperatingSystemVersion = b.I16(at + 40);
  o.MinorOperatingSystemVersion = b.I16(at + 42);
  o.MajorImageVersion = b.I16(at + 44);
  o.MinorImageVersion = b.I16(at + 46);
  o.MajorSubsystemVersion = b.I16(at + 48);
  o.MinorSubsystemVersion = b.I16(at + 50);
  o.Win32VersionValue = b.I32(at + 52);
  o.SizeOfImage = b.I32(at + 56);
  o.SizeOfHeaders = b.I32(at + 60);
  o.CheckSum = b.I32(at + 64);
  o.Subsystem = b.I16(at + 68);
  o.DllCharacteristics = b.I16(at + 70);
}

// From offset `directories` on: the 16 data directories.
template <typename OptionalHeader>
void DecodeDataDirectories(const NtBlock& b, std::size_t directories, OptionalHeader& o) {
  // All 16 entries are read whatever NumberOfRvaAndSizes says. Each takes 8 bytes, so entry 2
  // starts 16 bytes after the first.
  for (std::size_t i = 0; i < 16; ++i) {
    o.DataDirectory[i].VirtualAddress = b.I32(directories + 8 * i);
    o.DataDirectory[i].Size = b.I32(directories + 8 * i + 4);
  }
}

ImageOptionalHeader32 DecodeOptionalHeader32(const NtBlock& b) {
  ImageOptionalHeader32 o;
  constexpr std::size_t at = kOptionalHeaderOffset;
  DecodeSharedFields(b, o);
  o.BaseOfData = b.I32(at + 24);
  o.ImageBase = b.I32(at + 28);
  o.SizeOfStackReserve = b.I32(at + 72);
  o.SizeOfStackCommit = b.I32(at + 76);
  o.SizeOfHeapReserve = b.I32(at + 80);
  o.SizeOfHeapCommit = b.I32(at + 84);
  o.LoaderFlags = b.I32(at + 88);
  o.NumberOfRvaAndSizes = b.I32(at + 92);
  DecodeDataDirectories(b, at + 96, o);
  return o;
}

ImageOptionalHeader64 DecodeOptionalHeader64(const NtBlock& b) {
  ImageOptionalHeader64 o;
  constexpr std::size_t at = kOptionalHeaderOffset;
  DecodeSharedFields(b, o);
  o.ImageBase = b.I64(at + 24);
  o.SizeOfStackReserve = b.I64(at + 72);
  o.SizeOfStackCommit = b.I64(at + 80);
  o.SizeOfHeapReserve = b.I64(at + 88);
  o.SizeOfHeapCommit = b.I64(at + 96);
  // Four sizes that are each 4 bytes wider than in PE32 move this field from 88 to 104 and the
  // directories from 96 to 112. The directories then end at 240, exactly where the NT block ends.
  o.LoaderFlags = b.I32(at + 104);
  o.NumberOfRvaAndSizes = b.I32(at + 108);
  DecodeDataDirectories(b, at + 112, o);
  return o;
}

SectionRecord DecodeSection(const Block<kSectionRecordSize>& b) {
  SectionRecord s;
  s.Name = b.Chars<6>(0);
  // Little-endian, so the seventh character is the low byte; FullSectionName joins the pieces in
  // that order.
  s.NameTail = b.I16(6);
  s.VirtualSize = b.I32(8);
  s.VirtualAddress = b.I32(12);
  s.SizeOfRawData = b.I32(16);
  s.PointerToRawData = b.I32(20);
  s.PointerToRelocations = b.I32(24);
  s.PointerToLinenumbers = b.I32(28);
  s.NumberOfRelocations = b.I16(32);
  s.NumberOfLinenumbers = b.I16(34);
  s.Characteristics = b.I32(36);
  return s;
}

bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

bool ReadPeHeaders(ImageModel& image) {
  const ByteView file = image.bytes();
  // Cleared before the first check, so a failed read cannot keep the sections of an earlier file.
  image.sections.clear();
  if (file.empty()) return false;
  image.dosHeader = DecodeDosHeader(Block<kDosHeaderSize>(file, 0));
  if (image.dosHeader.e_magic != std::array<char, 2>{'M', 'Z'}) return false;
  const std::int64_t lfanew = image.dosHeader.e_lfanew;
  if (lfanew < 0 || static_cast<std::uint64_t>(lfanew) >= file.size()) return false;
  // The fields are read at their standard places, whatever
  // SizeOfOptionalHeader says; the optional header's layout follows its Magic.
  const NtBlock nt(file, static_cast<std::uint64_t>(lfanew));
  // Both optional headers are reset, so the one whose layout is not decoded stays empty.
  image.ntHeaders = {};
  image.optionalHeader64 = {};
  image.ntHeaders.Signature = nt.Chars<4>(0);
  image.ntHeaders.FileHeader = DecodeFileHeader(nt);
  image.kind =
      nt.I16(kOptionalHeaderOffset) == kPe32PlusMagic ? ImageKind::Pe32Plus : ImageKind::Pe32;
  if (image.kind == ImageKind::Pe32Plus) {
    image.optionalHeader64 = DecodeOptionalHeader64(nt);
  } else {
    image.ntHeaders.OptionalHeader = DecodeOptionalHeader32(nt);
  }
  // Tested only after decoding, so the records and kind are already set when a wrong signature
  // returns false.
  if (image.ntHeaders.Signature != std::array<char, 4>{'P', 'E', '\0', '\0'}) return false;
  const std::int16_t count = image.ntHeaders.FileHeader.NumberOfSections;
  // The count is held signed, so 32768 and above reads negative and is refused together with 0.
  if (count < 1) return false;
  // Uses e_lfanew and SizeOfOptionalHeader from the model, so both headers must be decoded before
  // this call.
  const std::uint64_t table = SectionTableOffset(image);
  image.sections.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint64_t at = table + kSectionRecordSize * static_cast<std::uint64_t>(i);
    // A record that starts at or past the end of the file fails the whole read, though those
    // already decoded stay in the list; one that is only cut short is padded with zeros.
    if (at >= file.size()) return false;
    image.sections.push_back(DecodeSection(Block<kSectionRecordSize>(file, at)));
  }
  return true;
}

std::uint64_t SectionTableOffset(const ImageModel& image) {
  // With e_lfanew 128 and an optional header of 224 bytes, the table starts at 128 + 24 + 224 =
  // 376.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(image.dosHeader.e_lfanew)) +
         kOptionalHeaderOffset + image.ntHeaders.FileHeader.SizeOfOptionalHeader;
}

std::int32_t ResourceDirectoryRva(const ImageModel& image) {
  constexpr std::size_t kResourceDirectory = 2;
  return image.kind == ImageKind::Pe32Plus
             ? image.optionalHeader64.DataDirectory[kResourceDirectory].VirtualAddress
             : image.ntHeaders.OptionalHeader.DataDirectory[kResourceDirectory].VirtualAddress;
}

std::string DumpEntryBytes(ByteView file, std::int64_t offset) {
  if (offset < 0) return {};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const ByteView bytes = file.Subview(static_cast<std::uint64_t>(offset), kEntryDumpBytes);
  // Prefilled with "0", so the length is 200 even when fewer bytes are left in the file.
  std::string hex(2 * kEntryDumpBytes, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kDigits[bytes.data()[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes.data()[i] & 0x0F];
  }
  return hex;
}

void LoadImage(ImageModel& image, std::string fileBytes) {
  // The bytes must be in the model before the view is made. fileBytes then points into ownedBytes,
  // so a copy of the model would still view the first model's buffer.
  image.ownedBytes = std::move(fileBytes);
  LoadImage(image, ByteView(std::string_view(image.ownedBytes)));
}

void LoadImage(ImageModel& image, ByteView fileBytes) {
  image.entrySectionIndex.reset();
  image.entryDelta.reset();
  image.entryOffset.reset();
  image.entryHex.clear();
  image.fileBytes =
      std::string_view(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size());
  image.notPe = false;
  // Reset here because ReadPeHeaders can return before it reaches the Magic that decides the kind.
  image.kind = ImageKind::Pe32;
  if (!ReadPeHeaders(image)) {
    image.notPe = true;
    // imageBase, entryRva and sizeOfImage are not written on this path, so they say nothing about
    // a file marked notPe.
    return;
  }
  std::int32_t baseOfCode = 0;
  if (image.kind == ImageKind::Pe32Plus) {
    const ImageOptionalHeader64& optional = image.optionalHeader64;
    image.imageBase = optional.ImageBase;
    image.entryRva = optional.AddressOfEntryPoint;
    image.sizeOfImage = optional.SizeOfImage;
    baseOfCode = optional.BaseOfCode;
  } else {
    const ImageOptionalHeader32& optional = image.ntHeaders.OptionalHeader;
    image.imageBase = optional.ImageBase;
    image.entryRva = optional.AddressOfEntryPoint;
    image.sizeOfImage = optional.SizeOfImage;
    baseOfCode = optional.BaseOfCode;
  }

  // Only the section is taken from BaseOfCode; the entry point stays.
  SectionLookup found = FindSectionByRva(image, image.entryRva);
  // A stopped lookup is not the same as no match: it ends the work here, without trying
  // BaseOfCode.
  if (found.stopped) return;
  if (!found.index) found = FindSectionByRva(image, baseOfCode);
  // The file still counts as a PE image; it merely has no entry facts.
  if (found.stopped || !found.index) return;

  const SectionRecord& section = image.sections[*found.index];
  // The distance between a byte's address and its file offset within this section. VirtualAddress
  // 0x1000 and PointerToRawData 0x400 give 0xC00, so entry RVA 0x1234 lies at offset 0x634. The
  // subtraction is done in 64 bits because two 32-bit fields can differ by more than 32 bits hold.
  const std::int64_t delta =
      static_cast<std::int64_t>(section.VirtualAddress) - section.PointerToRawData;
  if (!FitsInt32(delta)) return;
  const std::int64_t offset = static_cast<std::int64_t>(image.entryRva) - delta;
  // Both range checks come before the first assignment, which keeps the entry facts all set or all
  // empty.
  if (!FitsInt32(offset)) return;
  image.entrySectionIndex = *found.index;
  image.entryDelta = static_cast<std::int32_t>(delta);
  image.entryOffset = static_cast<std::int32_t>(offset);
  // A negative offset passes the range check, so entryOffset can be set while entryHex is empty.
  image.entryHex = DumpEntryBytes(image.bytes(), offset);
}

}  // namespace kestrune
