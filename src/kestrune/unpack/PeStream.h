#pragma once

// The decoded stream of a packed Windows program, read once for both the
// rebuild and the description of the original: the stored PE header and
// section table at the stream's end, the optional fields after them, the
// compact import and relocation lists, and the packer's own tables in the
// packed file's third section that these refer to. Every offset, count and
// size is checked against the stream, the image part or that section before
// it is used; a reader that meets a bad one stops with a reason.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune {

inline constexpr std::uint32_t kStoredHeaderSize32 = 248;
inline constexpr std::uint32_t kStoredHeaderSize64 = 264;

// Field offsets inside the stored header, counted from its "PE\0\0".
inline constexpr std::uint32_t kStoredCharacteristics = 22;
inline constexpr std::uint32_t kStoredSizeOfCode = 28;
inline constexpr std::uint32_t kStoredEntryPoint = 40;
inline constexpr std::uint32_t kStoredBaseOfCode = 44;
inline constexpr std::uint32_t kStoredSizeOfHeaders = 84;
inline constexpr std::uint32_t kStoredCheckSum = 88;
inline constexpr std::uint32_t kStoredDirectories32 = 120;
inline constexpr std::uint32_t kStoredDirectories64 = 136;

inline constexpr std::uint16_t kRelocsStripped = 0x0001;
inline constexpr std::uint16_t kDllImage = 0x2000;

// Data directory indexes.
enum PeDirectory : std::size_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kCertificateDirectory = 4,
  kBaseRelocDirectory = 5,
  kDebugDirectory = 6,
  kTlsDirectory = 9,
  kBoundImportDirectory = 11,
  kIatDirectory = 12,
};

struct DirectoryEntry {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct StoredSection {
  std::array<char, 8> name{};
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t sizeOfRawData = 0;
  std::uint32_t pointerToRawData = 0;
  std::uint32_t characteristics = 0;
};

// The stream's layout and the original's header fields the rebuild reads.
struct PeStreamLayout {
  bool is64 = false;
  std::uint32_t headerAt = 0;    // E: the stored header's stream offset
  std::uint32_t headerSize = 0;  // 248 or 264
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint32_t entryRva = 0;
  std::uint32_t baseOfCode = 0;
  std::uint32_t sizeOfCode = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint16_t subsystem = 0;
  std::array<DirectoryEntry, 16> directories{};
  std::vector<StoredSection> sections;
  std::uint32_t rvamin = 0;  // the first stored section's address: stream offset 0
  // Where the image part ends: at the first compact list, or at the stored
  // header when there is none. Only bytes before it are the image's.
  std::uint32_t imageEnd = 0;
  std::optional<std::uint32_t> imports;      // cimports
  std::uint32_t namesAt = 0;                 // inamespos: 0 when the names were scattered
  std::optional<std::uint32_t> relocations;  // crelocs
  std::uint8_t big = 0;                      // which 16-bit relocation lists follow
  std::optional<std::uint16_t> iconCount;    // icondir_count: present with resources
  std::uint32_t streamSize = 0;

  std::uint32_t SectionTableAt() const { return headerAt + headerSize; }
  std::uint32_t ThunkSize() const { return is64 ? 8 : 4; }
  std::uint32_t DirectoriesAt() const { return is64 ? kStoredDirectories64 : kStoredDirectories32; }
  std::uint64_t OrdinalFlag() const {
    return is64 ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31;
  }
  // Where a list or table at `rva` starts in the stream, when it lies in the image part.
  std::optional<std::uint32_t> ImageOffset(std::uint64_t rva, std::uint64_t width) const;
};

// Where the packed file's overlay starts: past its last section's data,
// aligned to its file alignment (the end of the file or beyond when it has none).
std::uint64_t PackedOverlayStart(const ImageModel& image);

// Reads the stored header, section table and optional fields; none, with
// `error` set, when they do not hold together.
std::optional<PeStreamLayout> ReadPeStream(ByteView stream, bool is64, std::string& error);

// A charge on the bytes read as strings and names, so that names shared by
// many references cannot make the work outgrow the data: past the allowance
// the reading stops.
class ReadAllowance {
 public:
  explicit ReadAllowance(std::uint64_t bytes) : left_(bytes) {}
  bool Take(std::uint64_t bytes) {
    if (bytes > left_) {
      left_ = 0;
      return false;
    }
    left_ -= bytes;
    return true;
  }

 private:
  std::uint64_t left_;
};

// Bytes addressed by RVA: a buffer that holds an image's bytes from `base` on.
class RvaSpace {
 public:
  RvaSpace() = default;
  RvaSpace(ByteView bytes, std::uint32_t base) : bytes_(bytes), base_(base) {}

  // The `width` bytes at `rva`, when all of them lie here.
  std::optional<ByteView> At(std::uint64_t rva, std::uint64_t width) const;
  std::optional<std::uint16_t> U16(std::uint64_t rva) const;
  std::optional<std::uint32_t> U32(std::uint64_t rva) const;
  std::optional<std::uint64_t> U64(std::uint64_t rva) const;
  // The NUL-terminated text at `rva` (the NUL inside), charged to `allowance`.
  std::optional<std::string_view> Text(std::uint64_t rva, ReadAllowance& allowance) const;
  bool Contains(std::uint64_t rva) const { return rva >= base_ && rva - base_ < bytes_.size(); }
  std::uint32_t base() const { return base_; }
  std::uint64_t end() const { return std::uint64_t{base_} + bytes_.size(); }

 private:
  ByteView bytes_;
  std::uint32_t base_ = 0;
};

// What the packer keeps in the packed file's third section (by position):
// its own import table with the DLL names, the kept resources and resource
// directory, a DLL's export table; each reached through the packed file's
// data directories, which must point into that section.
struct PackedTables {
  RvaSpace section;
  DirectoryEntry imports;
  DirectoryEntry exports;
  DirectoryEntry resources;
};
std::optional<PackedTables> ReadPackedTables(const ImageModel& image);

// A data directory of the packed file's own header.
DirectoryEntry PackedDirectory(const ImageModel& image, std::size_t index);

// The packer's unpacker's rules, which the rebuild follows and the
// description reports: imports are rebuilt where the stored IMPORT directory
// holds more than one descriptor; the relocation table where the stored
// BASERELOC directory is set and the stored header does not say stripped; the
// export table where the packer moved it into its own section (the packed
// EXPORT directory, then).
bool RebuildsImports(const PeStreamLayout& layout);
bool RebuildsRelocationTable(const PeStreamLayout& layout);
std::optional<DirectoryEntry> MovedExports(const PeStreamLayout& layout, const ImageModel& image);

// One item of a DLL in the compact import list.
struct CompactImport {
  enum class Kind { Name, Ordinal, Kernel32Thunk };
  Kind kind = Kind::Name;
  std::string_view name;       // Name: the function's name
  std::uint16_t ordinal = 0;   // Ordinal
  std::uint32_t thunkRef = 0;  // Kernel32Thunk: from the packed IMPORT RVA to the thunk
};

// Walks the compact import list: per DLL its name reference and IAT, then its items.
class CompactImportReader {
 public:
  CompactImportReader(ByteView stream, const PeStreamLayout& layout);
  // The next DLL; false at the list's end or on an error (then error() says why).
  bool NextDll(std::uint32_t& nameRef, std::uint32_t& iat);
  // The DLL's next item; false at its end or on an error.
  bool NextItem(CompactImport& item);
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why);
  ByteView list_;  // from the list's start up to the next record
  std::uint64_t at_ = 0;
  std::string error_;
};

// Walks the compact relocation list: the stream offsets of the relocated
// pointer slots, ascending; then the 16-bit lists after it.
class CompactRelocationReader {
 public:
  CompactRelocationReader(ByteView stream, const PeStreamLayout& layout);
  // The next slot's stream offset; false at the end or on an error.
  bool Next(std::uint32_t& position);
  // After the main list's end: the LOW (type 2) and HIGH (type 1) positions.
  bool ReadSixteenBit(std::vector<std::uint32_t>& low, std::vector<std::uint32_t>& high);
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why);
  bool ReadWordList(std::vector<std::uint32_t>& into);
  ByteView list_;
  std::uint64_t at_ = 0;
  std::int64_t position_ = -4;
  std::uint32_t width_ = 4;
  std::uint32_t imageEnd_ = 0;
  std::uint8_t big_ = 0;
  bool ended_ = false;
  std::string error_;
};

// A relocated slot's value as the original holds it: the packer subtracted
// ImageBase + rvamin and stored the result byte-reversed.
std::uint64_t RestoreSlot(std::uint64_t stored, const PeStreamLayout& layout);

// An export table read through an RvaSpace: the packed one in the third
// section, or the original's in the image part.
struct ExportTable {
  std::uint32_t rva = 0;  // of the directory
  std::uint32_t size = 0;
  std::uint32_t nameRva = 0;
  std::uint32_t base = 0;
  std::uint32_t functions = 0;  // NumberOfFunctions, checked to fit
  std::uint32_t names = 0;      // NumberOfNames, checked to fit
  std::uint32_t functionsRva = 0;
  std::uint32_t namesRva = 0;
  std::uint32_t ordinalsRva = 0;
  bool Forwarder(std::uint32_t functionRva) const {
    return functionRva >= rva && functionRva - rva < size;
  }
};
std::optional<ExportTable> ReadExportTable(const RvaSpace& space, DirectoryEntry directory,
                                           std::string& error);

// The resource directory the packer keeps in its third section, walked in
// directory order (types, names, languages).
struct ResourceLeaf {
  std::uint32_t typeField = 0;  // the entries' name fields, as stored
  std::uint32_t nameField = 0;
  std::uint32_t languageField = 0;
  std::uint32_t dataEntryRva = 0;  // of the 16-byte data entry
  std::uint32_t dataRva = 0;       // as the packed directory holds it
  std::uint32_t size = 0;
  bool kept = false;              // the data lies in the third section
  std::uint32_t originalRva = 0;  // where the data belongs in the image
};

// The packer's resource directory in its third section, walked in directory
// order (types, names, languages), three levels deep. Each entry of a real
// directory has 8 bytes of its own, so no more entries are visited than the
// section can hold: shared subdirectories cannot multiply the work.
class ResourceTree {
 public:
  // `textAllowance`: how many name bytes Name() converts in all.
  ResourceTree(const PackedTables& tables, std::uint64_t textAllowance);
  // Calls `leaf` for every leaf in order; false on an error (error() says why).
  bool Walk(const std::function<void(const ResourceLeaf&)>& leaf);
  // The directory laid out afresh, its size: pre-order, each table with its
  // entries followed by its children's subtrees, a leaf its data entry (the
  // data RVA where the data belongs in the image), then the names, one copy
  // per named entry in the order met, padded to a multiple of 4.
  std::optional<std::uint64_t> LayoutSize();
  // Writes that layout into `out` (LayoutSize() bytes, placed at `rva`).
  bool Write(std::span<std::uint8_t> out);
  // A named entry's UTF-16 name as UTF-8 (unpaired surrogates as U+FFFD).
  std::optional<std::string> Name(std::uint32_t field);
  const std::string& error() const { return error_; }

 private:
  struct Table {
    std::uint32_t offset = 0;  // from the directory's start
    std::uint32_t entries = 0;
  };
  std::optional<Table> ReadTable(std::uint32_t offset);
  bool ReadLeaf(std::uint32_t dataEntry, ResourceLeaf& leaf);
  std::optional<std::uint32_t> NameLength(std::uint32_t field);
  bool Fail(std::string why);
  bool Charge(std::uint64_t entries);
  void Restart();
  bool Visit(std::uint32_t offset, int level, std::array<std::uint32_t, 3>& path,
             const std::function<void(const ResourceLeaf&)>& leaf);
  bool Measure(std::uint32_t offset, int level, std::uint64_t& tables, std::uint64_t& names);
  // Lays the table at `offset` out at `at`, its subtree after it; `end`: where the subtree ends.
  bool Lay(std::uint32_t offset, int level, std::uint64_t at, std::uint64_t& namesAt,
           std::span<std::uint8_t> out, std::uint64_t& end);

  const PackedTables& tables_;
  std::uint32_t directory_ = 0;    // the directory's RVA
  std::uint64_t entriesLeft_ = 0;  // for the walk under way
  std::uint64_t entryBudget_ = 0;
  ReadAllowance text_;
  std::string error_;
};

}  // namespace kestrune
