/*
 * Builds a record of the original program from a decoded stream without rebuilding the file.
 * DescribeOriginalPe parses the stream's layout, fills the header fields, then runs one step each
 * for imports, relocations, exports, resources and TLS callbacks, stopping at the first that
 * fails. The steps share a Describer, which carries the inputs, the first error and two limits,
 * one on text read and one on the record's size. Names the packer moved come from the packed
 * file's own section, while the TLS pointers go through OriginalWords, which undoes filter and
 * relocation as it reads.
 */
#include "kestrune/unpack/DescribePe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kestrune/decode/Unfilter.h"
#include "kestrune/unpack/PeStream.h"

namespace kestrune {
namespace {

constexpr std::uint8_t kRelocHigh = 1, kRelocLow = 2, kRelocHighLow = 3, kRelocDir64 = 10;
// The callbacks address follows three pointer-sized fields in the TLS directory, hence 3 * 4 = 12
// and 3 * 8 = 24.
constexpr std::uint32_t kTlsCallbacks32 = 12, kTlsCallbacks64 = 24;

// The record's size as it grows: each entry and its text, against the limit.
class RecordBudget {
 public:
  explicit RecordBudget(std::uint64_t bytes) : left_(bytes) {}
  // Callers ask before they store an entry, so a refusal comes ahead of the growth.
  bool Take(std::uint64_t entrySize, std::uint64_t textSize = 0) {
    return left_.Take(entrySize + textSize);
  }

 private:
  ReadAllowance left_;
};

// Pointer-sized values of the original's image as the rebuild leaves them:
// filtered code read from an unfiltered copy (made when first needed) and
// relocated slots restored. The stream itself is not changed.
class OriginalWords {
 public:
  OriginalWords(ByteView stream, const PeStreamLayout& layout, const PackedPeStructure& packed)
      : stream_(stream),
        layout_(layout),
        filter_(packed.packHeader.filter),
        cto_(packed.packHeader.filterCto),
        slots_(stream, layout) {}

  // Must hold before Pointer is called: Byte copies the whole code range and subtracts rvamin with
  // no check of its own. With no filter the range is not touched, so it may be anything.
  bool CodeRangeFits() const {
    return filter_ == 0 || layout_.ImageOffset(layout_.baseOfCode, layout_.sizeOfCode).has_value();
  }

  // Goes byte by byte, highest first, since a slot may straddle the edge of the code range and so
  // mix restored and plain bytes. Bytes 10 20 40 00 give 0x00402010.
  std::optional<std::uint64_t> Pointer(std::uint64_t rva) {
    const std::uint32_t width = layout_.ThunkSize();
    const auto offset = layout_.ImageOffset(rva, width);
    if (!offset) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint32_t i = width; i-- > 0;) value = (value << 8) | Byte(*offset + i);
    if (Relocated(*offset)) value = RestoreSlot(value, layout_);
    return value;
  }

 private:
  std::uint8_t Byte(std::uint32_t offset) {
    const std::uint32_t codeAt = layout_.baseOfCode - layout_.rvamin;
    if (filter_ == 0 || offset < codeAt || offset - codeAt >= layout_.sizeOfCode) {
      return stream_.data()[offset];
    }
    // An empty copy means it is not made yet: this point is reached only for an offset inside the
    // range, so the range has at least one byte.
    if (code_.empty()) {
      code_.assign(stream_.data() + codeAt, stream_.data() + codeAt + layout_.sizeOfCode);
      Unfilter(filter_, code_, cto_, codeAt);
    }
    return code_[offset - codeAt];
  }

  // Whether the compact list names this slot: asked in ascending order, the
  // list is walked once; a step back starts it again.
  bool Relocated(std::uint32_t offset) {
    // DescribeTls reads the directory first and then the callback array, which may lie below it,
    // so steps back do occur. Asking for the same offset again needs no restart, as slot_ still
    // holds the first position not below it.
    if (started_ && offset < asked_) {
      slots_ = CompactRelocationReader(stream_, layout_);
      started_ = false;
    }
    asked_ = offset;
    if (!started_) {
      started_ = true;
      more_ = slots_.Next(slot_);
    }
    while (more_ && slot_ < offset) more_ = slots_.Next(slot_);
    return more_ && slot_ == offset;
  }

  ByteView stream_;
  // Held by reference, so the layout must outlive this object.
  const PeStreamLayout& layout_;
  std::uint8_t filter_;
  std::uint8_t cto_;
  std::vector<std::uint8_t> code_;
  CompactRelocationReader slots_;
  bool started_ = false;
  bool more_ = false;
  std::uint32_t slot_ = 0;
  std::uint32_t asked_ = 0;
};

// A name of eight characters fills the field with no NUL; find then returns the end and the full
// eight are kept.
std::string SectionName(const std::array<char, 8>& name) {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

// State shared by the steps below. It refers to locals and arguments of DescribeOriginalPe, so it
// must not outlive that call. Fail keeps the first reason and ignores later ones.
struct Describer {
  ByteView file;
  const ImageModel& image;
  ByteView stream;
  const PeStreamLayout& layout;
  const std::optional<PackedTables>& tables;
  ReadAllowance& allowance;
  RecordBudget& budget;
  std::string error;

  bool Fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  bool TooLarge() { return Fail("the original's tables are larger than the unpacking limit"); }
};

// DLL names are stored as offsets from the packed import directory: with the directory at 0x9000,
// a ref of 0x50 names the text at 0x9050. The reader has one cursor, so a DLL's items are read to
// their end before the next DLL is asked for.
bool DescribeImports(Describer& d, OriginalImage& out) {
  if (!RebuildsImports(d.layout)) return true;
  if (!d.tables) return d.Fail("the packed file has no section for the DLL names");
  CompactImportReader reader(d.stream, d.layout);
  std::uint32_t ref = 0, iat = 0;
  while (reader.NextDll(ref, iat)) {
    const auto name =
        d.tables->section.Text(std::uint64_t{d.tables->imports.rva} + ref, d.allowance);
    if (!name) return d.Fail("a DLL name lies outside the packer's import table");
    if (!d.budget.Take(sizeof(ImportedDll), name->size())) return d.TooLarge();
    ImportedDll& dll = out.imports.emplace_back();
    dll.name = *name;
    CompactImport item;
    while (reader.NextItem(item)) {
      if (!d.budget.Take(sizeof(ImportedFunction), item.name.size())) return d.TooLarge();
      ImportedFunction& function = dll.functions.emplace_back();
      switch (item.kind) {
        case CompactImport::Kind::Name:
          function.name = std::string(item.name);
          break;
        case CompactImport::Kind::Ordinal:
          function.ordinal = item.ordinal;
          break;
        case CompactImport::Kind::Kernel32Thunk: {
          const std::uint64_t rva = std::uint64_t{d.tables->imports.rva} + item.thunkRef;
          const auto thunk = d.tables->section.U32(rva);
          if (!thunk) return d.Fail("a KERNEL32 ordinal lies outside the packer's import table");
          // Only the low 16 bits hold the ordinal; the import-by-ordinal flag above them is
          // dropped, so 0x80000010 gives 16.
          function.ordinal = static_cast<std::uint16_t>(*thunk);
          break;
        }
      }
    }
    // NextItem returns false both at the end of a DLL's items and on failure; the error text tells
    // the two apart. The same goes for NextDll after the loop.
    if (!reader.error().empty()) return d.Fail(reader.error());
  }
  if (!reader.error().empty()) return d.Fail(reader.error());
  return true;
}

// Counts slots by type instead of listing them. The pointer slots have to be walked to their end
// first, because ReadSixteenBit goes on from where Next stopped.
bool DescribeRelocations(Describer& d, OriginalImage& out) {
  if (!RebuildsRelocationTable(d.layout)) return true;
  CompactRelocationReader reader(d.stream, d.layout);
  std::uint64_t slots = 0;
  std::uint32_t position = 0;
  while (reader.Next(position)) ++slots;
  std::vector<std::uint32_t> low, high;
  if (!reader.error().empty() || !reader.ReadSixteenBit(low, high)) return d.Fail(reader.error());
  const std::pair<std::uint8_t, std::uint64_t> counts[] = {
      {kRelocHigh, high.size()},
      {kRelocLow, low.size()},
      {d.layout.is64 ? kRelocDir64 : kRelocHighLow, slots},
  };
  for (const auto& count : counts) {
    if (count.second != 0) out.relocationTypes.push_back(count);
  }
  return true;
}

// The export table as the original has it: the packer's moved copy in its
// own section, or the original's in the image.
bool DescribeExports(Describer& d, OriginalImage& out) {
  const DirectoryEntry stored = d.layout.directories[kExportDirectory];
  if (stored.size == 0) return true;
  const std::optional<DirectoryEntry> moved = MovedExports(d.layout, d.image);
  if (moved && !d.tables) return d.Fail("the packed file has no section for its export table");
  // A moved table is addressed in the packed section. One left in place is read from the image
  // part of the stream, cut at imageEnd so that no text runs on into the compact lists.
  const RvaSpace space =
      moved ? d.tables->section : RvaSpace(d.stream.Subview(0, d.layout.imageEnd), d.layout.rvamin);
  std::string why;
  const std::optional<ExportTable> table = ReadExportTable(space, moved ? *moved : stored, why);
  if (!table) return d.Fail(why);
  // Charged before nameOf is allocated, as the function count comes from the file.
  if (!d.budget.Take(sizeof(std::uint32_t) * std::uint64_t{table->functions})) return d.TooLarge();
  constexpr std::uint32_t kNoName = UINT32_MAX;
  std::vector<std::uint32_t> nameOf(table->functions, kNoName);
  for (std::uint32_t i = 0; i < table->names; ++i) {
    // These array reads are dereferenced without a test because ReadExportTable accepts a table
    // only when its three arrays lie inside the space.
    const std::uint16_t index = *space.U16(table->ordinalsRva + 2 * std::uint64_t{i});
    // The first name of a function wins: if names 0 and 3 both point to function 5, nameOf[5]
    // stays 0 and name 3 is left out. An index past the functions is skipped.
    if (index < table->functions && nameOf[index] == kNoName) nameOf[index] = i;
  }
  for (std::uint32_t i = 0; i < table->functions; ++i) {
    const std::uint32_t function = *space.U32(table->functionsRva + 4 * std::uint64_t{i});
    // A zero address is a gap in the numbering, and i still counts it: base 1 with addresses
    // 0x1000, 0, 0x1040 gives ordinals 1 and 3.
    if (function == 0) continue;
    if (!d.budget.Take(sizeof(ExportedFunction))) return d.TooLarge();
    ExportedFunction& exported = out.exports.emplace_back();
    exported.ordinal = table->base + i;
    if (nameOf[i] != kNoName) {
      const auto name =
          space.Text(*space.U32(table->namesRva + 4 * std::uint64_t{nameOf[i]}), d.allowance);
      if (!name) return d.Fail("an exported name lies outside its table");
      if (!d.budget.Take(0, name->size())) return d.TooLarge();
      exported.name = std::string(*name);
    }
    // In the PE format an address inside the export directory is not code but points to text
    // naming another DLL's function.
    if (table->Forwarder(function)) {
      const auto forwarder = space.Text(function, d.allowance);
      if (!forwarder) return d.Fail("a forwarder lies outside its table");
      if (!d.budget.Take(0, forwarder->size())) return d.TooLarge();
      exported.forwarder = std::string(*forwarder);
    }
  }
  return true;
}

bool DescribeResources(Describer& d, OriginalImage& out) {
  if (!d.layout.iconCount || !d.tables || d.tables->resources.size == 0) return true;
  ResourceTree tree(*d.tables, 2 * std::uint64_t{d.file.size()});
  std::vector<ResourceLeaf> leaves;
  bool fits = true;
  // The callback cannot stop the walk, so the first refusal latches fits to false and later leaves
  // are dropped. The leaf and the record made from it are both charged here, so the loop further
  // down pays just for names.
  if (!tree.Walk([&](const ResourceLeaf& leaf) {
        if (fits && d.budget.Take(sizeof(ResourceLeaf) + sizeof(OriginalResource))) {
          leaves.push_back(leaf);
        } else {
          fits = false;
        }
      })) {
    return d.Fail(tree.error());
  }
  if (!fits) return d.TooLarge();
  // A field with the high bit set is the offset of a name, otherwise a numeric id. False may mean
  // a tree error or a spent limit; the caller tells them apart by whether tree.error() is empty.
  const auto key = [&](std::uint32_t field, ResourceKey& into) {
    constexpr std::uint32_t kNamed = 0x80000000;
    if ((field & kNamed) == 0) {
      into.id = field;
      return true;
    }
    std::optional<std::string> name = tree.Name(field);
    if (!name || !d.budget.Take(0, name->size())) return false;
    into.name = std::move(*name);
    return true;
  };
  for (const ResourceLeaf& leaf : leaves) {
    OriginalResource& resource = out.resources.emplace_back();
    resource.kept = leaf.kept;
    if (!key(leaf.typeField, resource.type) || !key(leaf.nameField, resource.name) ||
        !key(leaf.languageField, resource.language)) {
      return d.Fail(tree.error().empty() ? "the resource names are larger than the unpacking limit"
                                         : tree.error());
    }
  }
  return true;
}

// The callbacks the original's TLS directory lists, as addresses.
bool DescribeTls(Describer& d, OriginalWords& words, OriginalImage& out) {
  const DirectoryEntry tls = d.layout.directories[kTlsDirectory];
  // Without a TLS directory tlsCallbacks stays unset, while a directory that lists no callbacks
  // gives an empty list.
  if (tls.rva == 0) return true;
  const auto array =
      words.Pointer(std::uint64_t{tls.rva} + (d.layout.is64 ? kTlsCallbacks64 : kTlsCallbacks32));
  if (!array) return d.Fail("the TLS directory lies outside the image");
  std::vector<HexValue>& callbacks = out.tlsCallbacks.emplace();
  if (*array == 0) return true;
  const int digits = d.layout.is64 ? 16 : 8;
  const std::uint64_t mask = d.layout.is64 ? UINT64_MAX : UINT32_MAX;
  // The array's address becomes an RVA: 0x403010 with an image base of 0x400000 gives 0x3010. An
  // address below the base wraps to a large value, which Pointer refuses when it falls outside the
  // image.
  std::uint64_t rva = (*array - d.layout.imageBase) & mask;
  // The list ends at its zero entry. Without one, each turn moves a slot further, so the image's
  // end or the budget stops the loop.
  for (;;) {
    const auto callback = words.Pointer(rva);
    if (!callback) return d.Fail("the TLS callbacks run past the image");
    if (*callback == 0) return true;
    if (!d.budget.Take(sizeof(HexValue) + 16)) return d.TooLarge();
    callbacks.push_back(HexValue::Of(*callback, digits));
    rva += d.layout.ThunkSize();
  }
}

}  // namespace

std::optional<OriginalImage> DescribeOriginalPe(ByteView file, const ImageModel& image,
                                                const PackedPeStructure& packed, ByteView stream,
                                                std::uint64_t maxUnpacked, std::string& error) {
  const std::optional<PeStreamLayout> layout =
      ReadPeStream(stream, image.kind == ImageKind::Pe32Plus, error);
  if (!layout) return std::nullopt;
  const std::optional<PackedTables> tables = ReadPackedTables(image);
  // One limit covers the DLL and export texts together, since many entries may point at the same
  // long string and have it scanned again each time. Resource names have an allowance of their own
  // in ResourceTree.
  ReadAllowance allowance(2 * (std::uint64_t{file.size()} + stream.size()));
  RecordBudget budget(maxUnpacked);
  Describer d{file, image, stream, *layout, tables, allowance, budget, {}};
  OriginalWords words(stream, *layout, packed);
  if (!words.CodeRangeFits()) {
    error = "the filtered code range lies outside the image";
    return std::nullopt;
  }

  OriginalImage out;
  out.is64 = layout->is64;
  out.isDll = (layout->characteristics & kDllImage) != 0;
  out.machine = layout->machine;
  out.subsystem = layout->subsystem;
  const int digits = layout->is64 ? 16 : 8;
  const std::uint64_t mask = layout->is64 ? UINT64_MAX : UINT32_MAX;
  out.imageBase = HexValue::Of(layout->imageBase, digits);
  out.entryRva = layout->entryRva;
  // The mask wraps the sum to the program's pointer width: 0xFFFF0000 + 0x20000 becomes 0x10000 in
  // a 32-bit image.
  out.entry = HexValue::Of((layout->imageBase + layout->entryRva) & mask, digits);
  out.sizeOfImage = layout->sizeOfImage;
  for (const StoredSection& section : layout->sections) {
    out.sections.push_back({SectionName(section.name), section.virtualAddress, section.virtualSize,
                            section.sizeOfRawData});
  }
  const std::uint64_t overlayStart = PackedOverlayStart(image);
  // A file that ends before the aligned end of its last section has no overlay; the test also
  // keeps the subtraction from wrapping.
  out.overlaySize = overlayStart < file.size() ? file.size() - overlayStart : 0;
  if (!DescribeImports(d, out) || !DescribeRelocations(d, out) || !DescribeExports(d, out) ||
      !DescribeResources(d, out) || !DescribeTls(d, words, out)) {
    error = std::move(d.error);
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrune
