#pragma once

// The PE image reader and section lookup: the image model of the current file,
// read in its own layout, PE32 or PE32+ (64-bit).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/base/ByteView.h"

namespace kestrune {

// Header fields are little-endian in the file and held signed, as wide as in
// the file: a value of 2^31 and above reads negative.
struct ImageDosHeader {
  std::array<char, 2> e_magic{};
  std::int16_t e_cblp = 0, e_cp = 0, e_crlc = 0, e_cparhdr = 0, e_minalloc = 0, e_maxalloc = 0,
               e_ss = 0, e_sp = 0, e_csum = 0, e_ip = 0, e_cs = 0, e_lfarlc = 0, e_ovno = 0;
  std::array<std::int16_t, 4> e_res{};
  std::int16_t e_oemid = 0, e_oeminfo = 0;
  std::array<std::int16_t, 10> e_res2{};
  std::int32_t e_lfanew = 0;  // at file offset 60
};

struct ImageFileHeader {
  std::int16_t Machine = 0;
  std::int16_t NumberOfSections = 0;
  std::int32_t TimeDateStamp = 0;
  std::int32_t PointerToSymbolTable = 0;
  std::int32_t NumberOfSymbols = 0;
  std::uint16_t SizeOfOptionalHeader = 0;  // unsigned: where the section table starts
  std::int16_t Characteristics = 0;
};

struct ImageDataDirectory {
  std::int32_t VirtualAddress = 0;
  std::int32_t Size = 0;
};

struct ImageOptionalHeader32 {
  std::int16_t Magic = 0;
  std::int8_t MajorLinkerVersion = 0, MinorLinkerVersion = 0;
  std::int32_t SizeOfCode = 0, SizeOfInitializedData = 0, SizeOfUninitializedData = 0;
  std::int32_t AddressOfEntryPoint = 0, BaseOfCode = 0, BaseOfData = 0, ImageBase = 0;
  std::int32_t SectionAlignment = 0, FileAlignment = 0;
  std::int16_t MajorOperatingSystemVersion = 0, MinorOperatingSystemVersion = 0;
  std::int16_t MajorImageVersion = 0, MinorImageVersion = 0;
  std::int16_t MajorSubsystemVersion = 0, MinorSubsystemVersion = 0;
  std::int32_t Win32VersionValue = 0, SizeOfImage = 0, SizeOfHeaders = 0, CheckSum = 0;
  std::int16_t Subsystem = 0, DllCharacteristics = 0;
  std::int32_t SizeOfStackReserve = 0, SizeOfStackCommit = 0, SizeOfHeapReserve = 0,
               SizeOfHeapCommit = 0, LoaderFlags = 0, NumberOfRvaAndSizes = 0;
  std::array<ImageDataDirectory, 16> DataDirectory{};
};

// IMAGE_OPTIONAL_HEADER64 of a PE32+ image: no BaseOfData; ImageBase and the
// stack and heap sizes are 64-bit.
struct ImageOptionalHeader64 {
  std::int16_t Magic = 0;
  std::int8_t MajorLinkerVersion = 0, MinorLinkerVersion = 0;
  std::int32_t SizeOfCode = 0, SizeOfInitializedData = 0, SizeOfUninitializedData = 0;
  std::int32_t AddressOfEntryPoint = 0, BaseOfCode = 0;
  std::int64_t ImageBase = 0;
  std::int32_t SectionAlignment = 0, FileAlignment = 0;
  std::int16_t MajorOperatingSystemVersion = 0, MinorOperatingSystemVersion = 0;
  std::int16_t MajorImageVersion = 0, MinorImageVersion = 0;
  std::int16_t MajorSubsystemVersion = 0, MinorSubsystemVersion = 0;
  std::int32_t Win32VersionValue = 0, SizeOfImage = 0, SizeOfHeaders = 0, CheckSum = 0;
  std::int16_t Subsystem = 0, DllCharacteristics = 0;
  std::int64_t SizeOfStackReserve = 0, SizeOfStackCommit = 0, SizeOfHeapReserve = 0,
               SizeOfHeapCommit = 0;
  std::int32_t LoaderFlags = 0, NumberOfRvaAndSizes = 0;
  std::array<ImageDataDirectory, 16> DataDirectory{};
};

struct ImageNtHeaders32 {
  std::array<char, 4> Signature{};
  ImageFileHeader FileHeader;
  ImageOptionalHeader32 OptionalHeader;
};

// IMAGE_SECTION_HEADER with its 8-byte name split into the first six
// characters and the last two bytes.
struct SectionRecord {
  std::array<char, 6> Name{};
  std::int16_t NameTail = 0;
  std::int32_t VirtualSize = 0;  // the Misc field
  std::int32_t VirtualAddress = 0;
  std::int32_t SizeOfRawData = 0;
  std::int32_t PointerToRawData = 0;
  std::int32_t PointerToRelocations = 0;
  std::int32_t PointerToLinenumbers = 0;
  std::int16_t NumberOfRelocations = 0;
  std::int16_t NumberOfLinenumbers = 0;
  std::int32_t Characteristics = 0;
};

inline constexpr std::size_t kDosHeaderSize = 64;
// The optional header follows the signature and the file header.
inline constexpr std::size_t kOptionalHeaderOffset = 24;
// The longest NT headers read: PE32+ with its standard 240-byte optional header.
inline constexpr std::size_t kNtHeadersSize = kOptionalHeaderOffset + 240;
inline constexpr std::int16_t kPe32PlusMagic = 0x20B;
inline constexpr std::size_t kSectionRecordSize = 40;
inline constexpr std::size_t kEntryDumpBytes = 100;

enum class ImageKind {
  Pe32,      // every Magic but 0x20B
  Pe32Plus,  // Magic 0x20B: a 64-bit image
};

// The model of the current file; lives as long as the program and is rebuilt
// by every LoadImage. fileBytes views the file's one buffer (a mapping, a
// reused read buffer, or ownedBytes); the run's fileText is the same view.
struct ImageModel {
  std::string ownedBytes;
  std::string_view fileBytes;
  bool notPe = false;
  ImageKind kind = ImageKind::Pe32;
  ImageDosHeader dosHeader;
  // A PE32+ image's optional header is optionalHeader64; its
  // ntHeaders.OptionalHeader stays empty.
  ImageNtHeaders32 ntHeaders;
  ImageOptionalHeader64 optionalHeader64;
  std::vector<SectionRecord> sections;
  // Copies of the optional header's fields, whichever its layout. A PE32
  // ImageBase is held as its signed 32 bits.
  std::int64_t imageBase = 0;
  std::int32_t entryRva = 0;
  std::int32_t sizeOfImage = 0;
  // Set together, or all none.
  std::optional<std::size_t> entrySectionIndex;
  std::optional<std::int32_t> entryDelta;
  std::optional<std::int32_t> entryOffset;
  std::string entryHex;  // empty, or exactly 200 characters

  ByteView bytes() const { return ByteView(std::string_view(fileBytes)); }
};

// Rebuilds the model over the file's bytes (already read by the run, and
// kept by the caller while the model is used): notPe, the header records, the
// entry facts and entryHex. Never fails.
void LoadImage(ImageModel& image, ByteView fileBytes);
// The same over bytes the model takes over.
void LoadImage(ImageModel& image, std::string fileBytes);

// True when every header check passed; fills the records as far as it gets.
// A block that starts inside the file but runs past its end is filled with 0.
bool ReadPeHeaders(ImageModel& image);

// Where the section table starts: after the optional header, as long as the
// file header says it is (the system loader reads it so).
std::uint64_t SectionTableOffset(const ImageModel& image);

// The resource directory's address (data directory 2), whichever the layout.
std::int32_t ResourceDirectoryRva(const ImageModel& image);

// The 100 bytes at the 0-based file offset as 200 uppercase hexadecimal
// digits; bytes past the end of the file count as 0; empty for a negative offset.
std::string DumpEntryBytes(ByteView file, std::int64_t offset);

// Outcome of FindSectionByRva: a section index, no section, or a stopped
// lookup (a section whose VirtualAddress + VirtualSize overflows).
struct SectionLookup {
  std::optional<std::size_t> index;
  bool stopped = false;
};
SectionLookup FindSectionByRva(const ImageModel& image, std::int32_t rva);

// The section's own 8-byte name field with every NUL removed.
std::string FullSectionName(const ImageModel& image, std::size_t index);

// True when some section's name begins with Nam (exact case).
bool IsSection(const ImageModel& image, std::string_view Nam);

}  // namespace kestrune
