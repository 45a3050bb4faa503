#pragma once

// What one analysis run learned about a file: one plain record that the
// stages fill and every output renders (the text report, the JSON object).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// The header versions a candidate must carry to be accepted as a pack header.
inline constexpr std::uint8_t kMinPackHeaderVersion = 1;
inline constexpr std::uint8_t kMaxPackHeaderVersion = 18;

// The UPX pack header found in the file; version 0 means none was found.
struct PackHeader {
  std::uint8_t version = 0;
  std::uint8_t format = 0;
  std::uint8_t method = 0;
  std::uint8_t level = 0;
  std::uint8_t filter = 0;
  std::int32_t originalSize = 0;  // 0 = unknown or not read
  std::string fileTypeName;
  std::string methodName;
  std::string filterName;
};

// The packer version named on the " Loader version: " line.
struct LoaderVersion {
  enum class Source {
    PackHeader,  // the version text before the pack header
    Banner,      // the version text before the loader's banner
    Signature,   // no version text: the entry-point signature's label stands in
  };
  Source source = Source::Signature;
  std::string version;  // as the line shows it
  std::string remark;   // shown in parentheses after it: a date, "New version", ...; or empty

  std::string Text() const { return remark.empty() ? version : version + " (" + remark + ")"; }
};

// The release named by a version text the file holds.
struct PackerRelease {
  enum class DateSource { Unknown, BuiltIn, Later };
  std::string version;
  std::string date;  // empty when unknown
  DateSource dateSource = DateSource::Unknown;
};

// An address or size as a number and as the report prints it: eight
// hexadecimal digits, or sixteen for an address in a PE32+ image.
struct HexValue {
  std::uint64_t value = 0;
  std::string text;

  // The value in `digits` uppercase hexadecimal digits, or as many as it needs.
  static HexValue Of(std::uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return {value, text};
  }
};

// The packer's structures in a packed ELF file, located from the program
// headers and the trailer, never from a magic alone; values as found.
struct PackedElfLayout {
  std::uint64_t lInfo = 0;
  std::uint64_t pInfo = 0;
  std::uint64_t firstBInfo = 0;
  std::uint64_t packHeader = 0;            // the 32-byte pack header
  std::uint64_t overlayWord = 0;           // the last word the packer writes: p_info's offset
  std::optional<std::uint64_t> endMarker;  // when it stands just before the pack header
  std::uint16_t loaderSize = 0;            // l_lsize
  std::uint8_t lVersion = 0;
  std::uint8_t lFormat = 0;
  std::uint32_t fileSize = 0;   // p_filesize
  std::uint32_t blockSize = 0;  // p_blocksize
};

// One ELF program header.
struct ElfProgramHeader {
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
};

// What the ELF header says of a file.
struct ElfFacts {
  bool is64 = false;
  bool bigEndian = false;
  std::uint16_t machine = 0;
  std::string machineName;
  HexValue entry;  // 8 hexadecimal digits for a 32-bit file, 16 for a 64-bit one
  std::optional<PackedElfLayout> packed;
};

// The program a packed ELF file holds, as its first packed block gives it.
struct OriginalProgram {
  bool is64 = false;
  std::uint16_t machine = 0;
  HexValue entry;
  std::vector<ElfProgramHeader> programHeaders;
};

// A resource's type, name or language: a number, or a name.
struct ResourceKey {
  std::optional<std::uint32_t> id;
  std::string name;  // when there is no id
};

// One section of a packed Windows program's original, as its stored section
// table gives it.
struct OriginalSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
};

// An imported function: by name, or by ordinal.
struct ImportedFunction {
  std::optional<std::string> name;
  std::optional<std::uint16_t> ordinal;
};

struct ImportedDll {
  std::string name;
  std::vector<ImportedFunction> functions;
};

struct ExportedFunction {
  std::uint32_t ordinal = 0;
  std::optional<std::string> name;       // none for an export by ordinal only
  std::optional<std::string> forwarder;  // "DLL.function" for a forwarder
};

struct OriginalResource {
  ResourceKey type;
  ResourceKey name;
  ResourceKey language;
  bool kept = false;  // left uncompressed by the packer, in its own section
};

// The program a packed Windows file holds, as its decoded stream gives it
// (the stored header and section table, the compact import and relocation
// lists, the packer's own tables, the original's TLS directory).
struct OriginalImage {
  bool is64 = false;
  bool isDll = false;
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  HexValue imageBase;  // 8 or 16 hexadecimal digits
  std::uint32_t entryRva = 0;
  HexValue entry;  // imageBase + entryRva
  std::uint32_t sizeOfImage = 0;
  std::vector<OriginalSection> sections;
  std::vector<ImportedDll> imports;  // in descriptor order
  // Base relocation entries kept, per type, types ascending.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> relocationTypes;
  std::vector<ExportedFunction> exports;              // by ordinal
  std::vector<OriginalResource> resources;            // in directory order
  std::optional<std::vector<HexValue>> tlsCallbacks;  // none without a TLS directory
  std::uint64_t overlaySize = 0;
};

// Whether the packed data is whole: every block (ELF) or the one stream (PE)
// decompressed to exactly the size the file claims for it.
struct PackedData {
  enum class State { Intact, Damaged, Implausible, CannotTell, NotChecked };
  State state = State::CannotTell;
  std::size_t blocks = 0;        // blocks walked (Intact: all of them)
  std::uint64_t damagedAt = 0;   // Damaged, Implausible: the failing block's b_info, or the stream
  std::size_t damagedBlock = 0;  // 1-based; 0 when no block is to blame
  std::string reason;            // why not intact

  // The packer's checksums of the data (Adler-32): of what the blocks or the
  // stream hold (c_adler) and of what they decode to (u_adler), as the pack
  // header stores them and as computed; once every block decoded.
  struct Checksums {
    std::uint32_t uAdler = 0;
    std::uint32_t uAdlerStored = 0;
    std::uint32_t cAdler = 0;
    std::uint32_t cAdlerStored = 0;
    // c_adler differs, but equals what the packer's releases 4.1 to 4.2.3
    // compute wrongly for a stored block inside a stretch of several blocks.
    bool packerFault = false;

    bool Match() const { return uAdler == uAdlerStored && (cAdler == cAdlerStored || packerFault); }
  };
  std::optional<Checksums> checksums;
};

// One change made to a packed file to stop its unpacking, or a trace of one.
struct Tampering {
  // The bytes one repair step puts back, and those it expects to replace.
  struct Patch {
    std::uint64_t offset = 0;
    std::string found;
    std::string expected;
  };
  std::string kind;  // a fixed identifier: "l_info_magic", "p_info_sizes", ...
  std::uint64_t offset = 0;
  std::uint64_t size = 0;      // how many bytes of the file it covers
  std::string found;           // the file's bytes (of trailing bytes only the first)
  std::string expected;        // what the packer writes; empty for nothing, or when unknown
  bool textual = false;        // the bytes are text (magics, names) and shown as such too
  std::vector<Patch> patches;  // the repair; none for a trace that stops no unpacking
  bool truncates = false;      // the repair ends the file at `offset`
};

enum class RunOutcome {
  Finished,   // closed with " Done"
  Abandoned,  // stopped where it stood; the lines written so far stay
  Refused,    // another run was in progress; nothing was done
};

struct Findings {
  std::string fileName;                   // as the " Open file: " line shows it
  std::optional<std::uint64_t> fileSize;  // once the file is read
  std::optional<bool> isPe;               // once the file is read
  std::string imageKind;                  // a PE image's layout: "PE32" or "PE32+"; empty for no PE

  // PE images only.
  std::string signatureVersion;          // the loader signature's label, or empty
  std::string scramblerName;             // the last matching scrambler rule, or empty
  bool loaderConfirmed = false;          // a matching scrambler rule confirms the loader
  std::optional<HexValue> overlayStart;  // when the file runs on past its sections

  PackHeader packHeader;
  std::optional<std::string> verdict;  // the verdict line, leading blank included

  // Only after a found verdict.
  std::optional<LoaderVersion> loaderVersion;
  std::optional<PackerRelease> packerRelease;  // only when the file holds a version text

  // The image report, as far as it got.
  std::optional<std::string> entrySection;
  std::optional<HexValue> imageBase;
  std::optional<HexValue> sizeOfImage;
  std::optional<HexValue> oepJump;  // none for an unpacked file
  std::optional<HexValue> oep;
  bool unpacked = false;  // the jump leads to the file's own entry point

  // ELF files only.
  std::optional<ElfFacts> elf;

  // Packed files: their data looked into (unless asked not to), and the
  // program a packed ELF file or a packed Windows file with intact data holds.
  std::optional<PackedData> packedData;
  std::optional<OriginalProgram> original;
  std::optional<OriginalImage> originalImage;

  // Every file: what was changed to stop unpacking, in the order found, and
  // whether a repaired copy can be made.
  std::vector<Tampering> tampering;
  bool repairable = false;
  std::optional<std::filesystem::path> repairedTo;  // where the repaired copy was written
  std::string repairError;                          // why no copy was written where asked

  // Packed files, where the original program was asked for: where it was
  // written, or why it was not.
  std::optional<std::filesystem::path> unpackedTo;
  std::string unpackError;

  RunOutcome outcome = RunOutcome::Finished;
  std::string error;  // why the run was abandoned or refused

  bool loaderFound() const { return verdict && *verdict != kVerdictNotFound; }

  static constexpr const char* kVerdictNotFound = " UPX loader not found";
};

}  // namespace kestrune
