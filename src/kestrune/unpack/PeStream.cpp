/*
 * Parses a decoded stream holding a PE program's image, compact import and relocation lists and
 * original headers, and reads the tables kept in the packed file itself. ReadPeStream comes first:
 * its PeStreamLayout fixes the bounds that the two list readers and the address lookups rely on.
 * RvaSpace turns addresses into checked reads, on which ReadExportTable and ResourceTree are
 * built. ResourceTree can walk the packed resource directory or write it out again with the
 * original data addresses. The list readers return false both at an end and on failure, so callers
 * must look at their error text.
 */
#include "kestrune/unpack/PeStream.h"

#include <algorithm>
#include <cstring>

namespace kestrune {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint32_t kSectionSize = 40;
// The same high bit has two uses in a resource entry: in the child field it marks a subdirectory,
// in the name field it marks the offset of a string.
constexpr std::uint32_t kSubdirectory = 0x80000000;
constexpr int kResourceLevels = 3;

// Assembled from single bytes, so neither the alignment of the address nor the byte order of the
// host matters.
std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* at) {
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}
std::uint64_t Le64(const std::uint8_t* at) {
  return Le32(at) | (std::uint64_t{Le32(at + 4)} << 32);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Which optional fields follow the section table, by the length they take:
// imports 8 bytes, relocations 5, resources 2.
struct ExtraFields {
  std::uint32_t length;
  bool imports;
  bool relocations;
  bool resources;
};
// The eight possible sums of 8, 5 and 2 all differ, so the length alone tells which fields are
// there: 7 can only be relocations and resources. A length such as 3 has no row and is refused.
constexpr ExtraFields kExtraFields[] = {
    {0, false, false, false}, {2, false, false, true}, {5, false, true, false},
    {7, false, true, true},   {8, true, false, false}, {10, true, false, true},
    {13, true, true, false},  {15, true, true, true},
};

}  // namespace

// Maps an RVA to an offset in the stream, whose image part starts at rvamin rather than at RVA 0.
// With rvamin 0x1000 and imageEnd 0x5000, RVA 0x5FFC maps to 0x4FFC and has room for 4 bytes but
// not for 8.
std::optional<std::uint32_t> PeStreamLayout::ImageOffset(std::uint64_t rva,
                                                         std::uint64_t width) const {
  if (rva < rvamin) return std::nullopt;
  const std::uint64_t offset = rva - rvamin;
  // Compared by subtraction, since offset + width could wrap for a huge width.
  if (offset > imageEnd || width > imageEnd - offset) return std::nullopt;
  return static_cast<std::uint32_t>(offset);
}

// Takes the last section in table order, so the image must have at least one. With a file
// alignment of 0x200, raw data at 0x400 of 0x1210 bytes ends at 0x1610 and the overlay starts at
// 0x1800.
std::uint64_t PackedOverlayStart(const ImageModel& image) {
  const SectionRecord& last = image.sections.back();
  const auto alignment = static_cast<std::uint32_t>(
      image.kind == ImageKind::Pe32Plus ? image.optionalHeader64.FileAlignment
                                        : image.ntHeaders.OptionalHeader.FileAlignment);
  const std::uint64_t end = std::uint64_t{static_cast<std::uint32_t>(last.PointerToRawData)} +
                            static_cast<std::uint32_t>(last.SizeOfRawData);
  // An alignment of 0 would divide by zero, so the end is then used unrounded.
  return alignment == 0 ? end : (end + alignment - 1) / alignment * alignment;
}

// Works from the back: the last four bytes give the offset of the header, after which come the
// section table and the optional fields up to those four bytes. Everything before the header is
// the image followed by the compact lists.
std::optional<PeStreamLayout> ReadPeStream(ByteView stream, bool is64, std::string& error) {
  const auto fail = [&error](const char* why) -> std::optional<PeStreamLayout> {
    error = why;
    return std::nullopt;
  };
  // The upper bound lets every offset into the stream fit in 32 bits.
  if (stream.size() < 4 || stream.size() > UINT32_MAX) {
    return fail("the stream is too short to hold the original's header");
  }
  PeStreamLayout layout;
  layout.is64 = is64;
  layout.streamSize = static_cast<std::uint32_t>(stream.size());
  const std::uint32_t tail = layout.streamSize - 4;
  const std::uint32_t at = *stream.Read32(tail);
  layout.headerAt = at;
  layout.headerSize = is64 ? kStoredHeaderSize64 : kStoredHeaderSize32;
  // From here on the fixed header can be read through h without further checks, as its whole
  // length lies before the tail.
  if (at > tail || tail - at < layout.headerSize) {
    return fail("the original's header lies outside the stream");
  }
  const std::uint8_t* h = stream.data() + at;
  if (Le32(h) != kPeSignature ||
      Le16(h + 24) != (is64 ? static_cast<std::uint16_t>(kPe32PlusMagic) : kPe32Magic)) {
    return fail("the stream holds no PE header of the packed file's kind");
  }
  if (Le16(h + 20) != layout.headerSize - kOptionalHeaderOffset) {
    return fail("the original's optional header is not of the standard size");
  }
  const std::uint32_t count = Le16(h + 6);
  const std::uint32_t room = tail - at - layout.headerSize;
  // Image readers take the count as signed.
  constexpr std::uint32_t kMostSections = 0x7FFF;
  if (count == 0) return fail("the original has no sections");
  if (count > kMostSections) return fail("the original has more sections than an image can");
  // Checked before the subtraction that follows, which would wrap if the table were longer than
  // the room left.
  if (room / kSectionSize < count) return fail("the original's section table runs past the stream");
  // What the section table leaves over is the length of the optional fields: 3 sections in a room
  // of 135 bytes leave 135 - 120 = 15, so all three fields are present.
  const std::uint32_t extraLength = room - kSectionSize * count;
  const ExtraFields* extra = nullptr;
  for (const ExtraFields& row : kExtraFields) {
    if (row.length == extraLength) extra = &row;
  }
  if (!extra) return fail("the fields after the original's section table have no known layout");

  layout.machine = Le16(h + 4);
  layout.characteristics = Le16(h + kStoredCharacteristics);
  layout.sizeOfCode = Le32(h + kStoredSizeOfCode);
  layout.entryRva = Le32(h + kStoredEntryPoint);
  layout.baseOfCode = Le32(h + kStoredBaseOfCode);
  // PE32+ has an 8-byte image base at 48; PE32 has another field there and a 4-byte base at 52.
  layout.imageBase = is64 ? Le64(h + 48) : Le32(h + 52);
  layout.sectionAlignment = Le32(h + 56);
  layout.fileAlignment = Le32(h + 60);
  layout.sizeOfImage = Le32(h + 80);
  layout.subsystem = Le16(h + 92);
  for (std::size_t i = 0; i < layout.directories.size(); ++i) {
    const std::uint8_t* d = h + layout.DirectoriesAt() + 8 * i;
    layout.directories[i] = {Le32(d), Le32(d + 4)};
  }
  // Refused here so that code rounding to this alignment cannot divide by 0.
  if (layout.fileAlignment == 0) return fail("the original's file alignment is 0");

  layout.sections.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = stream.data() + layout.SectionTableAt() + kSectionSize * i;
    StoredSection section;
    std::memcpy(section.name.data(), s, section.name.size());
    section.virtualSize = Le32(s + 8);
    section.virtualAddress = Le32(s + 12);
    section.sizeOfRawData = Le32(s + 16);
    section.pointerToRawData = Le32(s + 20);
    section.characteristics = Le32(s + 36);
    layout.sections.push_back(section);
  }
  // The first section's address is the origin of the image part, so a section below it would have
  // a negative offset. Later sections need not be in ascending order.
  layout.rvamin = layout.sections.front().virtualAddress;
  for (const StoredSection& section : layout.sections) {
    if (section.virtualAddress < layout.rvamin) {
      return fail("an original section lies below the first one");
    }
  }

  const std::uint8_t* f = stream.data() + layout.SectionTableAt() + kSectionSize * count;
  // imageEnd starts at the header and is pulled back by each list found. With the header at
  // 0x9000, relocations at 0x8800 and imports at 0x8000, the image ends at 0x8000.
  layout.imageEnd = at;
  if (extra->imports) {
    layout.imports = Le32(f);
    layout.namesAt = Le32(f + 4);
    f += 8;
  }
  if (extra->relocations) {
    layout.relocations = Le32(f);
    layout.big = f[4];
    f += 5;
  }
  if (extra->resources) layout.iconCount = Le16(f);
  if (layout.relocations) {
    if (*layout.relocations > at)
      return fail("the compact relocation list lies outside the stream");
    layout.imageEnd = *layout.relocations;
  }
  // Tested against the bound already lowered by the relocations, which forces the order image,
  // imports, relocations, header. CompactImportReader subtracts these offsets and counts on that
  // order.
  if (layout.imports) {
    if (*layout.imports > layout.imageEnd) {
      return fail("the compact import list lies outside the stream");
    }
    layout.imageEnd = *layout.imports;
  }
  return layout;
}

// The typed reads below go through this check, so an RVA under the base or a width past the end
// gives none instead of a read. The view returned points into the same bytes and copies nothing.
std::optional<ByteView> RvaSpace::At(std::uint64_t rva, std::uint64_t width) const {
  if (rva < base_) return std::nullopt;
  if (!bytes_.Fits(rva - base_, width)) return std::nullopt;
  return ByteView(bytes_.data() + (rva - base_), static_cast<std::size_t>(width));
}

std::optional<std::uint16_t> RvaSpace::U16(std::uint64_t rva) const {
  const auto at = At(rva, 2);
  if (!at) return std::nullopt;
  return Le16(at->data());
}

std::optional<std::uint32_t> RvaSpace::U32(std::uint64_t rva) const {
  const auto at = At(rva, 4);
  if (!at) return std::nullopt;
  return Le32(at->data());
}

std::optional<std::uint64_t> RvaSpace::U64(std::uint64_t rva) const {
  const auto at = At(rva, 8);
  if (!at) return std::nullopt;
  return Le64(at->data());
}

// The text returned is a view without its NUL, and it lasts as long as the underlying bytes do.
std::optional<std::string_view> RvaSpace::Text(std::uint64_t rva, ReadAllowance& allowance) const {
  if (!Contains(rva)) return std::nullopt;
  const std::uint8_t* start = bytes_.data() + (rva - base_);
  const std::size_t left = bytes_.size() - static_cast<std::size_t>(rva - base_);
  const void* nul = std::memchr(start, 0, left);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start) : left;
  // The scan is charged even when no NUL was found, because it cost just as much; otherwise
  // repeated failing reads would be free.
  if (!allowance.Take(length + 1) || !nul) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(start), length);
}

DirectoryEntry PackedDirectory(const ImageModel& image, std::size_t index) {
  const auto& directories = image.kind == ImageKind::Pe32Plus
                                ? image.optionalHeader64.DataDirectory
                                : image.ntHeaders.OptionalHeader.DataDirectory;
  return {static_cast<std::uint32_t>(directories[index].VirtualAddress),
          static_cast<std::uint32_t>(directories[index].Size)};
}

// An import descriptor takes 20 bytes and the table ends with an empty one, so a table of 20 bytes
// or less lists no DLL.
bool RebuildsImports(const PeStreamLayout& layout) {
  constexpr std::uint32_t kDescriptorSize = 20;
  const DirectoryEntry target = layout.directories[kImportDirectory];
  return layout.imports && target.rva != 0 && target.size > kDescriptorSize;
}

bool RebuildsRelocationTable(const PeStreamLayout& layout) {
  const DirectoryEntry table = layout.directories[kBaseRelocDirectory];
  return layout.relocations && (layout.characteristics & kRelocsStripped) == 0 && table.rva != 0 &&
         table.size != 0;
}

// A packed export directory at another address than the stored one means the table was moved. None
// tells the caller to use the stored address in the image instead.
std::optional<DirectoryEntry> MovedExports(const PeStreamLayout& layout, const ImageModel& image) {
  const DirectoryEntry stored = layout.directories[kExportDirectory];
  const DirectoryEntry packed = PackedDirectory(image, kExportDirectory);
  if (stored.size == 0 || packed.size == 0 || packed.rva == stored.rva) return std::nullopt;
  return packed;
}

// The tables are looked for in the third section, so a file with fewer sections has none. The
// directory entries keep their RVAs, to be resolved through the section's RvaSpace, and are not
// checked here.
std::optional<PackedTables> ReadPackedTables(const ImageModel& image) {
  constexpr std::size_t kTablesSection = 2;
  if (image.notPe || image.sections.size() <= kTablesSection) return std::nullopt;
  const SectionRecord& section = image.sections[kTablesSection];
  const ByteView bytes = image.bytes().Subview(static_cast<std::uint32_t>(section.PointerToRawData),
                                               static_cast<std::uint32_t>(section.SizeOfRawData));
  PackedTables tables;
  tables.section = RvaSpace(bytes, static_cast<std::uint32_t>(section.VirtualAddress));
  tables.imports = PackedDirectory(image, kImportDirectory);
  tables.exports = PackedDirectory(image, kExportDirectory);
  tables.resources = PackedDirectory(image, kResourceDirectory);
  return tables;
}

// The list runs up to the relocations, or to the header when there are none. Without an import
// field it stays empty and NextDll would report a failure, so DescribeImports asks RebuildsImports
// first.
CompactImportReader::CompactImportReader(ByteView stream, const PeStreamLayout& layout) {
  if (!layout.imports) return;
  const std::uint32_t end = layout.relocations.value_or(layout.headerAt);
  list_ = stream.Subview(*layout.imports, end - *layout.imports);
}

bool CompactImportReader::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

// A DLL record is a 4-byte name reference, a 4-byte address and then its items. A zero reference
// ends the list and has no address after it. NextItem moves the same cursor, so it must have
// returned false without an error before this is called again.
bool CompactImportReader::NextDll(std::uint32_t& nameRef, std::uint32_t& iat) {
  const auto ref = list_.Read32(at_);
  if (!ref) return Fail("the compact import list runs past its end");
  at_ += 4;
  if (*ref == 0) return false;
  const auto address = list_.Read32(at_);
  if (!address) return Fail("the compact import list runs past its end");
  at_ += 4;
  nameRef = *ref;
  iat = *address;
  return true;
}

// One kind byte picks the form of the rest: 01 41 62 00 is the name Ab, FF 10 00 is ordinal 16, FE
// is followed by a 4-byte reference, and 00 ends the DLL.
bool CompactImportReader::NextItem(CompactImport& item) {
  constexpr std::uint8_t kEnd = 0, kByName = 1, kKernel32Thunk = 0xFE, kByOrdinal = 0xFF;
  const auto kind = list_.Read8(at_);
  if (!kind) return Fail("the compact import list runs past its end");
  ++at_;
  switch (*kind) {
    case kEnd:
      return false;
    case kByName: {
      const ByteView rest = list_.Subview(at_, list_.size());
      const void* nul = std::memchr(rest.data(), 0, rest.size());
      if (!nul) return Fail("an imported name runs past the compact import list");
      const auto length =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - rest.data());
      // Callers reuse one item, so it is cleared first. This case sets no kind and relies on the
      // default one. The name is a view into the stream.
      item = {};
      item.name = std::string_view(reinterpret_cast<const char*>(rest.data()), length);
      at_ += length + 1;
      return true;
    }
    case kByOrdinal: {
      // Subview may give fewer bytes than asked for at the end of the list, hence the size test.
      const ByteView bytes = list_.Subview(at_, 2);
      if (bytes.size() != 2) return Fail("the compact import list runs past its end");
      item = {};
      item.kind = CompactImport::Kind::Ordinal;
      item.ordinal = Le16(bytes.data());
      at_ += 2;
      return true;
    }
    case kKernel32Thunk: {
      const auto ref = list_.Read32(at_);
      if (!ref) return Fail("the compact import list runs past its end");
      item = {};
      item.kind = CompactImport::Kind::Kernel32Thunk;
      item.thunkRef = *ref;
      at_ += 4;
      return true;
    }
    default:
      return Fail("the compact import list holds an item of unknown kind");
  }
}

CompactRelocationReader::CompactRelocationReader(ByteView stream, const PeStreamLayout& layout)
    : width_(layout.ThunkSize()), imageEnd_(layout.imageEnd), big_(layout.big) {
  if (!layout.relocations) {
    ended_ = true;
    return;
  }
  list_ = stream.Subview(*layout.relocations, layout.headerAt - *layout.relocations);
}

// Ending the list as well makes later calls of Next return false instead of reading on from a
// broken place.
bool CompactRelocationReader::Fail(std::string why) {
  error_ = std::move(why);
  ended_ = true;
  return false;
}

// Positions are stored as steps from the one before. A zero byte ends the list and is consumed,
// which leaves the cursor at the 16-bit lists that may follow.
bool CompactRelocationReader::Next(std::uint32_t& position) {
  if (ended_) return false;
  const auto first = list_.Read8(at_);
  if (!first) return Fail("the compact relocation list runs past its end");
  ++at_;
  std::uint64_t delta = *first;
  if (delta == 0) {
    ended_ = true;
    return false;
  }
  constexpr std::uint8_t kLongForm = 0xF0;
  // A first byte below 0xF0 is the step itself. From 0xF0 up, its low four bits go above a 16-bit
  // word: F1 34 12 is a step of 0x11234. F0 00 00 would be a step of 0 and instead announces a
  // 32-bit step in the next four bytes.
  if (*first >= kLongForm) {
    const ByteView word = list_.Subview(at_, 2);
    if (word.size() != 2) return Fail("the compact relocation list runs past its end");
    at_ += 2;
    delta = (std::uint64_t{*first & 0x0Fu} << 16) | Le16(word.data());
    if (delta == 0) {
      const auto wide = list_.Read32(at_);
      if (!wide) return Fail("the compact relocation list runs past its end");
      at_ += 4;
      delta = *wide;
    }
  }
  // A slot is at least 4 bytes wide, so a smaller step would overlap the previous one. It also
  // keeps positions strictly ascending, which OriginalWords needs for its single pass.
  if (delta < 4) return Fail("a relocation step is smaller than 4");
  position_ += static_cast<std::int64_t>(delta);
  if (static_cast<std::uint64_t>(position_) + width_ > imageEnd_) {
    return Fail("a relocation lies past the image");
  }
  position = static_cast<std::uint32_t>(position_);
  return true;
}

// Unlike the steps above, these are whole 32-bit positions, ended by a zero. Each must leave two
// bytes of image for the 16-bit value it names.
bool CompactRelocationReader::ReadWordList(std::vector<std::uint32_t>& into) {
  for (;;) {
    const auto value = list_.Read32(at_);
    if (!value) return Fail("a 16-bit relocation list runs past its end");
    at_ += 4;
    if (*value == 0) return true;
    if (*value > imageEnd_ || imageEnd_ - *value < 2) {
      return Fail("a 16-bit relocation lies past the image");
    }
    into.push_back(*value);
  }
}

// Call this only after Next has returned false, since it reads on from the same cursor. The flag
// bits say which lists exist, and when both do the low one comes first.
bool CompactRelocationReader::ReadSixteenBit(std::vector<std::uint32_t>& low,
                                             std::vector<std::uint32_t>& high) {
  constexpr std::uint8_t kLow = 4, kHigh = 2;
  // After a failure the cursor stands somewhere inside the list, so nothing after it can be read.
  if (!error_.empty()) return false;
  if ((big_ & kLow) && !ReadWordList(low)) return false;
  if ((big_ & kHigh) && !ReadWordList(high)) return false;
  return true;
}

// A relocated slot is stored byte-swapped and relative to rvamin. In a 32-bit image with base
// 0x400000 and rvamin 0x1000, a stored 0x20100000 swaps to 0x1020 and becomes 0x402020. The 32-bit
// sum wraps at 32 bits.
std::uint64_t RestoreSlot(std::uint64_t stored, const PeStreamLayout& layout) {
  const std::uint64_t base = layout.imageBase + layout.rvamin;
  if (layout.is64) return __builtin_bswap64(stored) + base;
  return static_cast<std::uint32_t>(__builtin_bswap32(static_cast<std::uint32_t>(stored)) +
                                    static_cast<std::uint32_t>(base));
}

// Checks the directory and the extent of its three arrays, so that callers may read the elements
// without tests. The addresses inside the arrays are not checked and still need it.
std::optional<ExportTable> ReadExportTable(const RvaSpace& space, DirectoryEntry directory,
                                           std::string& error) {
  constexpr std::uint32_t kDirectorySize = 40;
  const auto at = space.At(directory.rva, kDirectorySize);
  if (!at) {
    error = "the export directory lies outside its section";
    return std::nullopt;
  }
  const std::uint8_t* d = at->data();
  ExportTable table;
  table.rva = directory.rva;
  table.size = directory.size;
  table.nameRva = Le32(d + 12);
  table.base = Le32(d + 16);
  table.functions = Le32(d + 20);
  table.names = Le32(d + 24);
  table.functionsRva = Le32(d + 28);
  table.namesRva = Le32(d + 32);
  table.ordinalsRva = Le32(d + 36);
  // An empty array passes whatever its address, since a table without names may leave that address
  // at 0.
  const auto fits = [&space](std::uint32_t rva, std::uint64_t bytes) {
    return bytes == 0 || space.At(rva, bytes).has_value();
  };
  // The products are taken in 64 bits: 0x40000000 functions times 4 would be 0 in 32 bits and pass
  // as empty.
  if (!fits(table.functionsRva, 4 * std::uint64_t{table.functions}) ||
      !fits(table.namesRva, 4 * std::uint64_t{table.names}) ||
      !fits(table.ordinalsRva, 2 * std::uint64_t{table.names})) {
    error = "the export table runs outside its section";
    return std::nullopt;
  }
  return table;
}

ResourceTree::ResourceTree(const PackedTables& tables, std::uint64_t textAllowance)
    : tables_(tables), directory_(tables.resources.rva), text_(textAllowance) {
  const std::uint64_t room = tables.section.end() - tables.section.base();
  // An entry takes 8 bytes, so a section of 0x1000 bytes has room for 512 and the budget is 513.
  // It bounds the work when many entries point to the same table.
  entryBudget_ = room / 8 + 1;
}

bool ResourceTree::Fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

// Starts a new pass with a full entry budget and no error. The text allowance is not refilled, so
// it limits the names read over the tree's whole life.
void ResourceTree::Restart() {
  entriesLeft_ = entryBudget_;
  error_.clear();
}

bool ResourceTree::Charge(std::uint64_t entries) {
  if (entries > entriesLeft_)
    return Fail("the resource directory has more entries than it can hold");
  entriesLeft_ -= entries;
  return true;
}

// Reads the 16-byte table header and makes sure its entries lie in the section, which lets Visit,
// Measure and Lay read them without tests. Named and numbered entries have separate counts at 12
// and 14, added here because both kinds have the same 8-byte form.
std::optional<ResourceTree::Table> ResourceTree::ReadTable(std::uint32_t offset) {
  const std::uint64_t rva = std::uint64_t{directory_} + offset;
  const auto header = tables_.section.At(rva, 16);
  if (!header) {
    Fail("a resource directory table lies outside its section");
    return std::nullopt;
  }
  const std::uint32_t entries = Le16(header->data() + 12) + Le16(header->data() + 14);
  if (!Charge(entries)) return std::nullopt;
  if (!tables_.section.At(rva + 16, 8 * std::uint64_t{entries})) {
    Fail("a resource directory table lies outside its section");
    return std::nullopt;
  }
  return Table{offset, entries};
}

// Data above the directory's address was kept in the packed file, with its original RVA in the
// four bytes before it. With the directory at 0x9000, data at 0x9404 is kept and its original RVA
// is read from 0x9400; data at 0x5000 is already an original RVA.
bool ResourceTree::ReadLeaf(std::uint32_t dataEntry, ResourceLeaf& leaf) {
  const std::uint64_t rva = std::uint64_t{directory_} + dataEntry;
  const auto entry = tables_.section.At(rva, 16);
  if (!entry) return Fail("a resource data entry lies outside its section");
  leaf.dataEntryRva = static_cast<std::uint32_t>(rva);
  leaf.dataRva = Le32(entry->data());
  leaf.size = Le32(entry->data() + 4);
  leaf.kept = leaf.dataRva > directory_;
  leaf.originalRva = leaf.dataRva;
  if (leaf.kept) {
    const auto original = tables_.section.U32(std::uint64_t{leaf.dataRva} - 4);
    if (!original) return Fail("a kept resource lies outside its section");
    leaf.originalRva = *original;
  }
  return true;
}

// Goes depth first. The levels share one path and each overwrites its own slot, so at a leaf it
// holds the type, name and language fields that led there.
bool ResourceTree::Visit(std::uint32_t offset, int level, std::array<std::uint32_t, 3>& path,
                         const std::function<void(const ResourceLeaf&)>& leaf) {
  const std::optional<Table> table = ReadTable(offset);
  if (!table) return false;
  const std::uint64_t entries = std::uint64_t{directory_} + offset + 16;
  for (std::uint32_t i = 0; i < table->entries; ++i) {
    const std::uint32_t name = *tables_.section.U32(entries + 8 * i);
    const std::uint32_t child = *tables_.section.U32(entries + 8 * i + 4);
    path[static_cast<std::size_t>(level)] = name;
    const bool subdirectory = (child & kSubdirectory) != 0;
    // The first two levels must point to subdirectories and the third to data. This also ends the
    // recursion when a table points back to itself.
    if (subdirectory != (level + 1 < kResourceLevels)) {
      return Fail("the resource directory is not three levels deep");
    }
    if (subdirectory) {
      if (!Visit(child & ~kSubdirectory, level + 1, path, leaf)) return false;
      continue;
    }
    ResourceLeaf found;
    found.typeField = path[0];
    found.nameField = path[1];
    found.languageField = path[2];
    if (!ReadLeaf(child, found)) return false;
    leaf(found);
  }
  return true;
}

// Leaves are handed over as they are found, so the callback may already have seen some when the
// walk fails.
bool ResourceTree::Walk(const std::function<void(const ResourceLeaf&)>& leaf) {
  Restart();
  std::array<std::uint32_t, 3> path{};
  return Visit(0, 0, path, leaf);
}

// Returns the length in 16-bit units, not bytes, after checking that the 2-byte count and the
// units all lie in the section.
std::optional<std::uint32_t> ResourceTree::NameLength(std::uint32_t field) {
  const auto length = tables_.section.U16(std::uint64_t{directory_} + (field & ~kSubdirectory));
  if (!length || !tables_.section.At(std::uint64_t{directory_} + (field & ~kSubdirectory) + 2,
                                     2 * std::uint64_t{*length})) {
    Fail("a resource name lies outside its section");
    return std::nullopt;
  }
  return *length;
}

// Adds up the space Lay will need, by the same walk: 16 bytes per table, 8 per entry, 16 per data
// entry, and 2 plus 2 per unit for a name. A table or name reached twice counts twice, as Lay
// copies it twice. The two must be changed together.
bool ResourceTree::Measure(std::uint32_t offset, int level, std::uint64_t& tables,
                           std::uint64_t& names) {
  const std::optional<Table> table = ReadTable(offset);
  if (!table) return false;
  tables += 16 + 8 * std::uint64_t{table->entries};
  const std::uint64_t entries = std::uint64_t{directory_} + offset + 16;
  for (std::uint32_t i = 0; i < table->entries; ++i) {
    const std::uint32_t name = *tables_.section.U32(entries + 8 * i);
    const std::uint32_t child = *tables_.section.U32(entries + 8 * i + 4);
    if (name & kSubdirectory) {
      const auto length = NameLength(name);
      if (!length) return false;
      names += 2 + 2 * std::uint64_t{*length};
    }
    const bool subdirectory = (child & kSubdirectory) != 0;
    if (subdirectory != (level + 1 < kResourceLevels)) {
      return Fail("the resource directory is not three levels deep");
    }
    if (subdirectory) {
      if (!Measure(child & ~kSubdirectory, level + 1, tables, names)) return false;
    } else {
      tables += 16;
    }
  }
  return true;
}

// One type, name and language, all numeric, need 3 * 24 + 16 = 88 bytes. A name of 2 units adds 6,
// and 94 rounds up to 96.
std::optional<std::uint64_t> ResourceTree::LayoutSize() {
  Restart();
  std::uint64_t tables = 0, names = 0;
  if (!Measure(0, 0, tables, names)) return std::nullopt;
  return (tables + names + 3) / 4 * 4;
}

// Copies a table to at, then lays its children right behind it in entry order, while names gather
// in their own area from namesAt. On success end is the first free place after the whole subtree.
// Offsets written count from the start of out, as the format counts them from the directory.
bool ResourceTree::Lay(std::uint32_t offset, int level, std::uint64_t at, std::uint64_t& namesAt,
                       std::span<std::uint8_t> out, std::uint64_t& end) {
  const std::optional<Table> table = ReadTable(offset);
  if (!table) return false;
  const std::uint64_t tableRva = std::uint64_t{directory_} + offset;
  const std::uint64_t length = 16 + 8 * std::uint64_t{table->entries};
  if (at > out.size() || length > out.size() - at) return Fail("the resource directory grew");
  std::memcpy(out.data() + at, tables_.section.At(tableRva, 16)->data(), 16);
  std::uint64_t childAt = at + length;
  for (std::uint32_t i = 0; i < table->entries; ++i) {
    const std::uint32_t name = *tables_.section.U32(tableRva + 16 + 8 * i);
    const std::uint32_t child = *tables_.section.U32(tableRva + 16 + 8 * i + 4);
    std::uint8_t* entry = out.data() + at + 16 + 8 * i;
    if (name & kSubdirectory) {
      const auto count = NameLength(name);
      if (!count) return false;
      const std::uint64_t bytes = 2 + 2 * std::uint64_t{*count};
      if (namesAt > out.size() || bytes > out.size() - namesAt) {
        return Fail("the resource directory grew");
      }
      std::memcpy(
          out.data() + namesAt,
          tables_.section.At(std::uint64_t{directory_} + (name & ~kSubdirectory), bytes)->data(),
          bytes);
      Put32(entry, kSubdirectory | static_cast<std::uint32_t>(namesAt));
      namesAt += bytes;
    } else {
      Put32(entry, name);
    }
    const bool subdirectory = (child & kSubdirectory) != 0;
    if (subdirectory != (level + 1 < kResourceLevels)) {
      return Fail("the resource directory is not three levels deep");
    }
    if (subdirectory) {
      Put32(entry + 4, kSubdirectory | static_cast<std::uint32_t>(childAt));
      // childAt goes in by value as the child's place and comes back through the reference as the
      // end of its subtree, where the next child goes.
      if (!Lay(child & ~kSubdirectory, level + 1, childAt, namesAt, out, childAt)) return false;
      continue;
    }
    ResourceLeaf leaf;
    if (!ReadLeaf(child, leaf)) return false;
    if (childAt > out.size() || 16 > out.size() - childAt)
      return Fail("the resource directory grew");
    Put32(entry + 4, static_cast<std::uint32_t>(childAt));
    std::uint8_t* data = out.data() + childAt;
    std::memcpy(data, tables_.section.At(leaf.dataEntryRva, 16)->data(), 16);
    // The copied data entry still holds the packed file's address; only this first field is
    // replaced, and the size and the rest stay.
    Put32(data, leaf.originalRva);
    childAt += 16;
  }
  end = childAt;
  return true;
}

// Expects out to have exactly the size LayoutSize gave and measures again to confirm it before
// anything is written. The zero fill leaves the padding after the names at 0.
bool ResourceTree::Write(std::span<std::uint8_t> out) {
  Restart();
  std::uint64_t tables = 0, names = 0;
  if (!Measure(0, 0, tables, names)) return false;
  if ((tables + names + 3) / 4 * 4 != out.size()) return Fail("the resource directory grew");
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  // Measuring used up entries, and laying charges them all again, so the budget must be refilled.
  Restart();
  // Names start where the tables and data entries end: at 88 in a tree that takes 88 bytes for
  // those.
  std::uint64_t namesAt = tables, end = 0;
  return Lay(0, 0, 0, namesAt, out, end);
}

// Converts a UTF-16 name to UTF-8. None with an empty error means that the text allowance ran out,
// not that the tree is broken; DescribeResources relies on the difference.
std::optional<std::string> ResourceTree::Name(std::uint32_t field) {
  const auto length = NameLength(field);
  if (!length || !text_.Take(2 * std::uint64_t{*length})) return std::nullopt;
  const ByteView units =
      *tables_.section.At(std::uint64_t{directory_} + (field & ~kSubdirectory) + 2, 2 * *length);
  std::string text;
  // Appends one code point in one to four bytes: 0x20AC takes three, E2 82 AC.
  const auto put = [&text](std::uint32_t c) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  constexpr std::uint32_t kReplacement = 0xFFFD;
  for (std::uint32_t i = 0; i < *length; ++i) {
    const std::uint32_t unit = Le16(units.data() + 2 * i);
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600. The extra step of i skips the second unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < *length) {
      const std::uint32_t next = Le16(units.data() + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        put(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner has no valid UTF-8 form and becomes the replacement
    // character, so the text stays well formed.
    put(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return text;
}

}  // namespace kestrune
