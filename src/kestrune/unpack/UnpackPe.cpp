#include "kestrune/unpack/UnpackPe.h"

#include <algorithm>
#include <cstring>

#include "kestrune/decode/Unfilter.h"
#include "kestrune/unpack/PeStream.h"

namespace kestrune {
namespace {

constexpr std::uint32_t kDescriptorSize = 20;
constexpr std::uint32_t kDescriptorName = 12;
constexpr std::uint32_t kDescriptorFirstThunk = 16;
constexpr std::uint32_t kExportDirectorySize = 40;
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint8_t kRelocHigh = 1, kRelocLow = 2, kRelocHighLow = 3, kRelocDir64 = 10;
constexpr std::uint32_t kGroupIconType = 14;

std::uint64_t Align(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

void Put16(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 2; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put32(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutWord(std::uint8_t* at, std::uint64_t value, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t GetWord(const std::uint8_t* at, std::uint32_t width) {
  std::uint64_t value = 0;
  for (std::uint32_t i = width; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

// The image part of the stream, written by RVA: every write is checked
// against it, so nothing the rebuild writes reaches the compact lists and the
// stored header behind it.
class ImagePart {
 public:
  ImagePart(std::vector<std::uint8_t>& stream, const PeStreamLayout& layout)
      : stream_(stream), layout_(layout) {}
  // The `width` bytes at `rva`, or null when they are not all in the image.
  std::uint8_t* At(std::uint64_t rva, std::uint64_t width) {
    const auto offset = layout_.ImageOffset(rva, width);
    return offset ? stream_.data() + *offset : nullptr;
  }
  std::uint8_t* AtOffset(std::uint64_t offset, std::uint64_t width) {
    return At(std::uint64_t{layout_.rvamin} + offset, width);
  }
  bool PutText(std::uint64_t rva, std::string_view text) {
    std::uint8_t* at = At(rva, text.size() + 1);
    if (!at) return false;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    return true;
  }

 private:
  std::vector<std::uint8_t>& stream_;
  const PeStreamLayout& layout_;
};

// What every step reads; each writes into the image part only.
struct Rebuild {
  ByteView stream;  // the whole stream, as the image part changes under it
  const PeStreamLayout& layout;
  ImagePart image;
  const std::optional<PackedTables>& tables;
  ReadAllowance& allowance;
  std::string error;

  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }
};

// The code range [BaseOfCode, + SizeOfCode) of the stored header, with the
// address bias BaseOfCode - rvamin; the filter id and marker of the pack
// header, whose checksum holds.
bool UnfilterCode(Rebuild& r, std::uint8_t filter, std::uint8_t cto) {
  if (filter == 0) return true;
  const PeStreamLayout& layout = r.layout;
  if (!IsKnownFilter(filter)) return r.Fail("the pack header names an unknown filter");
  std::uint8_t* code = r.image.At(layout.baseOfCode, layout.sizeOfCode);
  if (!code) return r.Fail("the filtered code range lies outside the image");
  const std::uint32_t bias = layout.baseOfCode - layout.rvamin;
  if (Unfilter(filter, std::span<std::uint8_t>(code, layout.sizeOfCode), cto, bias) ==
      UnfilterStatus::UnknownFilter) {
    return r.Fail("the pack header names an unknown filter");
  }
  return true;
}

// A DLL's name in the packer's import table, from its reference.
std::optional<std::string_view> DllName(Rebuild& r, std::uint32_t ref) {
  if (!r.tables) return std::nullopt;
  return r.tables->section.Text(std::uint64_t{r.tables->imports.rva} + ref, r.allowance);
}

// The thunk a KERNEL32 ordinal item names: a value in the packer's import table.
std::optional<std::uint64_t> Kernel32Thunk(Rebuild& r, std::uint32_t ref) {
  if (!r.tables) return std::nullopt;
  const std::uint64_t rva = std::uint64_t{r.tables->imports.rva} + ref;
  if (r.layout.is64) return r.tables->section.U64(rva);
  const auto value = r.tables->section.U32(rva);
  if (!value) return std::nullopt;
  return *value;
}

// The import descriptors at the stored IMPORT RVA, their IATs and names, from
// the compact import list, in its order. With one block of names (inamespos
// set) the DLL names go there one after the other, then the hint/name
// entries; with scattered names each goes where the image still points.
bool RebuildImports(Rebuild& r) {
  const PeStreamLayout& layout = r.layout;
  if (!RebuildsImports(layout)) return true;
  const DirectoryEntry target = layout.directories[kImportDirectory];
  const std::uint32_t width = layout.ThunkSize();
  const bool oneBlock = layout.namesAt != 0;

  // The descriptors and DLL names first: the hint/name area follows the names.
  std::uint64_t namesEnd = layout.namesAt;
  {
    CompactImportReader reader(r.stream, layout);
    std::uint32_t ref = 0, iat = 0;
    for (std::uint64_t k = 0; reader.NextDll(ref, iat); ++k) {
      std::uint8_t* descriptor = r.image.At(target.rva + kDescriptorSize * k, kDescriptorSize);
      if (!descriptor) return r.Fail("the import descriptors run past the image");
      const auto name = DllName(r, ref);
      if (!name) return r.Fail("a DLL name lies outside the packer's import table");
      std::uint64_t nameRva = GetWord(descriptor + kDescriptorName, 4);
      if (oneBlock) {
        nameRva = namesEnd;
        Put32(descriptor + kDescriptorName, nameRva);
        namesEnd += name->size() + 1;
      }
      if (!r.image.PutText(nameRva, *name)) return r.Fail("a DLL name falls outside the image");
      Put32(descriptor + kDescriptorFirstThunk, std::uint64_t{iat} + layout.rvamin);
      CompactImport item;
      while (reader.NextItem(item)) {
      }
      if (!reader.error().empty()) return r.Fail(reader.error());
    }
    if (!reader.error().empty()) return r.Fail(reader.error());
  }

  const std::uint64_t hintArea = Align(namesEnd, 2);
  std::uint64_t hintAt = hintArea;
  CompactImportReader reader(r.stream, layout);
  std::uint32_t ref = 0, iat = 0;
  while (reader.NextDll(ref, iat)) {
    std::uint64_t slot = iat;
    CompactImport item;
    while (reader.NextItem(item)) {
      std::uint8_t* thunk = r.image.AtOffset(slot, width);
      if (!thunk) return r.Fail("an import address table runs past the image");
      switch (item.kind) {
        case CompactImport::Kind::Name:
          if (oneBlock) {
            if ((hintAt - hintArea) % 2 != 0) --hintAt;
            std::uint8_t* hint = r.image.At(hintAt, 2);
            if (!hint) return r.Fail("an imported name falls outside the image");
            Put16(hint, 0);
            if (!r.image.PutText(hintAt + 2, item.name)) {
              return r.Fail("an imported name falls outside the image");
            }
            PutWord(thunk, hintAt, width);
            hintAt += 2 + item.name.size() + 1;
          } else {
            const std::uint64_t lookup = GetWord(thunk, width);
            if (lookup > UINT32_MAX || !r.image.PutText(lookup + 2, item.name)) {
              return r.Fail("an imported name falls outside the image");
            }
          }
          break;
        case CompactImport::Kind::Ordinal:
          PutWord(thunk, layout.OrdinalFlag() | item.ordinal, width);
          break;
        case CompactImport::Kind::Kernel32Thunk: {
          const auto value = Kernel32Thunk(r, item.thunkRef);
          if (!value) return r.Fail("a KERNEL32 ordinal lies outside the packer's import table");
          PutWord(thunk, *value, width);
          break;
        }
      }
      slot += width;
    }
    if (!reader.error().empty()) return r.Fail(reader.error());
    std::uint8_t* end = r.image.AtOffset(slot, width);
    if (!end) return r.Fail("an import address table runs past the image");
    PutWord(end, 0, width);
  }
  if (!reader.error().empty()) return r.Fail(reader.error());
  return true;
}

// The relocated positions in the order of the rebuilt table: by RVA, then
// type; the pointer slots from the compact list (ascending already), the
// 16-bit ones sorted.
class RelocationOrder {
 public:
  RelocationOrder(Rebuild& r, const std::vector<std::uint32_t>& low,
                  const std::vector<std::uint32_t>& high)
      : reader_(r.stream, r.layout),
        low_(low),
        high_(high),
        slotType_(r.layout.is64 ? kRelocDir64 : kRelocHighLow) {
    hasSlot_ = reader_.Next(slot_);
  }
  bool Next(std::uint32_t& position, std::uint8_t& type) {
    const std::uint64_t none = UINT64_MAX;
    const std::uint64_t h = nextHigh_ < high_.size() ? high_[nextHigh_] : none;
    const std::uint64_t l = nextLow_ < low_.size() ? low_[nextLow_] : none;
    const std::uint64_t s = hasSlot_ ? slot_ : none;
    const std::uint64_t least = std::min({h, l, s});
    if (least == none) return false;
    position = static_cast<std::uint32_t>(least);
    if (h == least) {
      type = kRelocHigh;
      ++nextHigh_;
    } else if (l == least) {
      type = kRelocLow;
      ++nextLow_;
    } else {
      type = slotType_;
      hasSlot_ = reader_.Next(slot_);
    }
    return true;
  }
  const std::string& error() const { return reader_.error(); }

 private:
  CompactRelocationReader reader_;
  const std::vector<std::uint32_t>& low_;
  const std::vector<std::uint32_t>& high_;
  std::uint8_t slotType_;
  std::uint32_t slot_ = 0;
  bool hasSlot_ = false;
  std::size_t nextHigh_ = 0, nextLow_ = 0;
};

// The base relocation table laid out from positions in order: one block per
// page with entries, padded to an even count. Without `out` only measures it.
class RelocationTable {
 public:
  RelocationTable(Rebuild& r, std::uint8_t* out) : r_(r), out_(out) {}

  bool Add(std::uint32_t position, std::uint8_t type) {
    const std::uint64_t rva = std::uint64_t{position} + r_.layout.rvamin;
    if (rva > UINT32_MAX) return r_.Fail("a relocation lies past the image");
    if (rva == previous_) return r_.Fail("two relocations at one address");
    previous_ = rva;
    if ((rva & ~std::uint64_t{kPage - 1}) != page_) {
      Close();
      page_ = rva & ~std::uint64_t{kPage - 1};
      blockAt_ = at_;
      entries_ = 0;
      if (out_) Put32(out_ + at_, page_);
      at_ += 8;
    }
    if (out_) Put16(out_ + at_, (std::uint64_t{type} << 12) | (rva & (kPage - 1)));
    at_ += 2;
    ++entries_;
    return true;
  }
  // The table's size, its last block closed.
  std::uint64_t Finish() {
    Close();
    page_ = UINT64_MAX;
    return at_;
  }

 private:
  void Close() {
    if (page_ == UINT64_MAX) return;
    if (entries_ % 2 != 0) {
      if (out_) Put16(out_ + at_, 0);
      at_ += 2;
    }
    if (out_) Put32(out_ + blockAt_ + 4, at_ - blockAt_);
  }

  Rebuild& r_;
  std::uint8_t* out_;
  std::uint64_t at_ = 0, blockAt_ = 0, entries_ = 0;
  std::uint64_t page_ = UINT64_MAX, previous_ = UINT64_MAX;
};

// Lays the table out from the merged order of all positions.
bool LayRelocations(Rebuild& r, const std::vector<std::uint32_t>& low,
                    const std::vector<std::uint32_t>& high, std::uint8_t* out,
                    std::uint64_t& size) {
  RelocationOrder order(r, low, high);
  RelocationTable table(r, out);
  std::uint32_t position = 0;
  std::uint8_t type = 0;
  while (order.Next(position, type)) {
    if (!table.Add(position, type)) return false;
  }
  if (!order.error().empty()) return r.Fail(order.error());
  size = table.Finish();
  return true;
}

// Every relocated slot restored; the table rebuilt at the stored BASERELOC
// RVA, its size set to the table's; nothing kept where the stored header says
// the relocations were stripped. The pass that restores the slots measures
// the table too, unless 16-bit lists join them.
bool RebuildRelocations(Rebuild& r, DirectoryEntry& directory) {
  const PeStreamLayout& layout = r.layout;
  directory = layout.directories[kBaseRelocDirectory];
  const bool stripped = (layout.characteristics & kRelocsStripped) != 0;
  if (stripped) directory = {};
  if (!layout.relocations) {
    constexpr std::uint32_t kEmptyBlock = 8;
    if (!stripped && directory.rva != 0 && directory.size == kEmptyBlock) {
      std::uint8_t* block = r.image.At(directory.rva, kEmptyBlock);
      if (!block) return r.Fail("the relocation table lies outside the image");
      Put32(block, 0);
      Put32(block + 4, kEmptyBlock);
    }
    return true;
  }
  const std::uint32_t width = layout.ThunkSize();
  const std::uint8_t slotType = layout.is64 ? kRelocDir64 : kRelocHighLow;
  CompactRelocationReader slots(r.stream, layout);
  RelocationTable measured(r, nullptr);
  // The reader gives only positions whose slot lies inside the image part.
  std::uint8_t* image = r.image.AtOffset(0, 0);
  std::uint32_t position = 0;
  while (slots.Next(position)) {
    std::uint8_t* slot = image + position;
    PutWord(slot, RestoreSlot(GetWord(slot, width), layout), width);
    if (!measured.Add(position, slotType)) return false;
  }
  if (!slots.error().empty()) return r.Fail(slots.error());
  std::vector<std::uint32_t> low, high;
  if (!slots.ReadSixteenBit(low, high)) return r.Fail(slots.error());
  if (!RebuildsRelocationTable(layout)) return true;

  std::uint64_t size = measured.Finish();
  if (!low.empty() || !high.empty()) {
    std::sort(low.begin(), low.end());
    std::sort(high.begin(), high.end());
    if (!LayRelocations(r, low, high, nullptr, size)) return false;
  }
  std::uint8_t* table = r.image.At(directory.rva, size);
  if (!table) return r.Fail("the rebuilt relocation table runs past the image");
  if (!LayRelocations(r, low, high, table, size)) return false;
  directory.size = static_cast<std::uint32_t>(size);
  return true;
}

// A DLL's export table, which the packer moved into its own section, laid
// out again at the stored EXPORT RVA: directory, function RVAs, name
// pointers, ordinals, the DLL name, the names, the forwarders.
bool RebuildExports(Rebuild& r, const ImageModel& packedImage) {
  const std::optional<DirectoryEntry> packed = MovedExports(r.layout, packedImage);
  if (!packed) return true;
  const DirectoryEntry stored = r.layout.directories[kExportDirectory];
  if (!r.tables) return r.Fail("the packed file has no section for its export table");
  std::string why;
  const std::optional<ExportTable> table = ReadExportTable(r.tables->section, *packed, why);
  if (!table) return r.Fail(why);
  const RvaSpace& space = r.tables->section;

  // Sizes first, from checked data.
  const auto text = [&](std::uint64_t rva) { return space.Text(rva, r.allowance); };
  const auto dll = text(table->nameRva);
  if (!dll) return r.Fail("the export table's DLL name lies outside its section");
  std::uint64_t size = kExportDirectorySize + 4 * std::uint64_t{table->functions} +
                       6 * std::uint64_t{table->names} + dll->size() + 1;
  for (std::uint32_t i = 0; i < table->names; ++i) {
    const auto name = text(*space.U32(table->namesRva + 4 * std::uint64_t{i}));
    if (!name) return r.Fail("an exported name lies outside its section");
    size += name->size() + 1;
  }
  for (std::uint32_t i = 0; i < table->functions; ++i) {
    const std::uint32_t function = *space.U32(table->functionsRva + 4 * std::uint64_t{i});
    if (!table->Forwarder(function)) continue;
    const auto forwarder = text(function);
    if (!forwarder) return r.Fail("a forwarder lies outside its section");
    size += forwarder->size() + 1;
  }
  size = Align(size, 4);
  std::uint8_t* out = r.image.At(stored.rva, size);
  if (!out) return r.Fail("the rebuilt export table runs past the image");

  const std::uint64_t functionsAt = kExportDirectorySize;
  const std::uint64_t namesAt = functionsAt + 4 * std::uint64_t{table->functions};
  const std::uint64_t ordinalsAt = namesAt + 4 * std::uint64_t{table->names};
  std::uint64_t textAt = ordinalsAt + 2 * std::uint64_t{table->names};
  std::fill(out, out + size, std::uint8_t{0});
  std::memcpy(out, space.At(packed->rva, kExportDirectorySize)->data(), kExportDirectorySize);
  const auto put = [&](std::string_view s) {
    const std::uint64_t rva = stored.rva + textAt;
    std::memcpy(out + textAt, s.data(), s.size());
    textAt += s.size() + 1;
    return rva;
  };
  Put32(out + 12, put(*dll));
  Put32(out + 28, stored.rva + functionsAt);
  Put32(out + 32, stored.rva + namesAt);
  Put32(out + 36, stored.rva + ordinalsAt);
  for (std::uint32_t i = 0; i < table->names; ++i) {
    Put32(out + namesAt + 4 * i, put(*text(*space.U32(table->namesRva + 4 * std::uint64_t{i}))));
    Put16(out + ordinalsAt + 2 * i, *space.U16(table->ordinalsRva + 2 * std::uint64_t{i}));
  }
  for (std::uint32_t i = 0; i < table->functions; ++i) {
    const std::uint32_t function = *space.U32(table->functionsRva + 4 * std::uint64_t{i});
    Put32(out + functionsAt + 4 * i, table->Forwarder(function) ? put(*text(function)) : function);
  }
  return true;
}

// The resources the packer kept in its own section go back to their RVAs;
// the directory is laid out afresh at the stored RESOURCE RVA where the
// packer zeroed the original's.
bool RebuildResources(Rebuild& r) {
  const PeStreamLayout& layout = r.layout;
  if (!layout.iconCount || !r.tables || r.tables->resources.size == 0) return true;
  ResourceTree tree(*r.tables, 0);
  std::string failed;
  bool groupSeen = false;
  const bool walked = tree.Walk([&](const ResourceLeaf& leaf) {
    if (!leaf.kept || !failed.empty()) return;
    const std::uint64_t size = Align(leaf.size, 4);
    const auto from = r.tables->section.At(leaf.dataRva, size);
    std::uint8_t* to = r.image.At(leaf.originalRva, size);
    if (!from || !to || !r.allowance.Take(size)) {
      failed = "a kept resource does not fit where it belongs";
      return;
    }
    std::memcpy(to, from->data(), size);
    if (*layout.iconCount != 0 && leaf.typeField == kGroupIconType && !groupSeen) {
      groupSeen = true;
      std::uint8_t* count = r.image.At(std::uint64_t{leaf.originalRva} + 4, 2);
      if (!count) {
        failed = "a kept icon group does not fit where it belongs";
        return;
      }
      Put16(count, *layout.iconCount);
    }
  });
  if (!walked) return r.Fail(tree.error());
  if (!failed.empty()) return r.Fail(failed);

  const DirectoryEntry stored = layout.directories[kResourceDirectory];
  const std::uint8_t* entries = r.image.At(std::uint64_t{stored.rva} + 12, 4);
  if (!entries) return r.Fail("the resource directory lies outside the image");
  if (GetWord(entries, 4) != 0) return true;  // the original directory stayed in the image
  const std::optional<std::uint64_t> size = tree.LayoutSize();
  if (!size) return r.Fail(tree.error());
  std::uint8_t* out = r.image.At(stored.rva, *size);
  if (!out) return r.Fail("the rebuilt resource directory runs past the image");
  if (!tree.Write(std::span<std::uint8_t>(out, *size))) return r.Fail(tree.error());
  return true;
}

// Where one section's raw data lies in the stream and goes in the file.
struct Placement {
  std::uint64_t from = 0;  // stream offset
  std::uint64_t to = 0;    // file offset
  std::uint64_t size = 0;  // the raw size, aligned to the file alignment
};

// Moves each section's bytes within `out` (which holds the stream in front)
// to its place in the file; past the stream's end, zeros. In place when the
// sections' bytes lie in the stream one after the other: those moving towards
// the start go first, in order, then those moving towards the end, from the
// last, so that no bytes are read after another section's were written there.
// Copies `count` bytes to a higher address within one buffer: from the end,
// in pieces as long as the distance, each of which the copy reads before
// anything is written over it. A backward byte copy (memmove's way when the
// two overlap) is much slower.
void MoveUp(std::uint8_t* to, const std::uint8_t* from, std::uint64_t count) {
  constexpr std::uint64_t kShortest = 256;
  const auto distance = static_cast<std::uint64_t>(to - from);
  if (distance >= count || distance < kShortest) {
    std::memmove(to, from, count);
    return;
  }
  while (count != 0) {
    const std::uint64_t piece = std::min(distance, count);
    count -= piece;
    std::memcpy(to + count, from + count, piece);
  }
}

void PlaceInPlace(std::vector<std::uint8_t>& out, std::uint64_t streamSize,
                  const std::vector<Placement>& placements) {
  const auto place = [&](const Placement& p) {
    const std::uint64_t from = std::min(p.from, streamSize);
    const std::uint64_t count = std::min(p.from + p.size, streamSize) - from;
    if (p.to > from) {
      MoveUp(out.data() + p.to, out.data() + from, count);
    } else if (count != 0) {
      std::memmove(out.data() + p.to, out.data() + from, count);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(p.to + count),
              out.begin() + static_cast<std::ptrdiff_t>(p.to + p.size), std::uint8_t{0});
  };
  for (const Placement& p : placements) {
    if (p.to <= std::min(p.from, streamSize)) place(p);
  }
  for (auto p = placements.rbegin(); p != placements.rend(); ++p) {
    if (p->to > std::min(p->from, streamSize)) place(*p);
  }
}

// Whether the sections' bytes lie in the stream in ascending order, none
// overlapping the next.
bool InStreamOrder(const std::vector<Placement>& placements, std::uint64_t streamSize) {
  std::uint64_t end = 0;
  for (const Placement& p : placements) {
    const std::uint64_t from = std::min(p.from, streamSize);
    if (from < end) return false;
    end = std::min(p.from + p.size, streamSize);
  }
  return true;
}

// The file: the packed file's DOS header and stub, the stored header with
// its fields set as the packer's unpacker sets them, the stored section
// table, each section's raw data back to back, the packed file's overlay.
// Written over the stream's own buffer where the sections allow it.
std::optional<std::vector<std::uint8_t>> WriteOriginal(ByteView file, const ImageModel& image,
                                                       const PeStreamLayout& layout,
                                                       std::vector<std::uint8_t>& stream,
                                                       DirectoryEntry relocations,
                                                       std::uint64_t maxUnpacked,
                                                       std::string& error) {
  const std::uint64_t lfanew = static_cast<std::uint32_t>(image.dosHeader.e_lfanew);
  const std::uint64_t tableSize = 40 * std::uint64_t{layout.sections.size()};
  const std::uint64_t headersEnd = lfanew + layout.headerSize + tableSize;
  std::uint64_t dataStart = headersEnd;
  std::vector<Placement> placements;
  for (const StoredSection& section : layout.sections) {
    if (section.pointerToRawData == 0) continue;
    if (placements.empty())
      dataStart = std::max<std::uint64_t>(headersEnd, section.pointerToRawData);
    placements.push_back({std::uint64_t{section.virtualAddress} - layout.rvamin, 0,
                          Align(section.sizeOfRawData, layout.fileAlignment)});
  }
  std::uint64_t at = dataStart;
  for (Placement& p : placements) {
    p.to = at;
    at += p.size;
    if (at > maxUnpacked) break;
  }
  const std::uint64_t packedEnd = PackedOverlayStart(image);
  const std::uint64_t overlay = packedEnd < file.size() ? file.size() - packedEnd : 0;
  const std::uint64_t total = at + overlay;
  if (lfanew > file.size() || total > maxUnpacked) {
    error = "the original would be larger than the unpacking limit";
    return std::nullopt;
  }

  // The headers as the file gets them, taken before the stream's bytes move.
  std::vector<std::uint8_t> headers(layout.headerSize + tableSize);
  std::memcpy(headers.data(), stream.data() + layout.headerAt, headers.size());
  std::uint8_t* header = headers.data();
  Put32(header + kStoredCheckSum, 0);
  Put32(header + kStoredSizeOfHeaders, Align(headersEnd, layout.fileAlignment));
  std::uint8_t* directories = header + layout.DirectoriesAt();
  for (const std::size_t cleared : {kDebugDirectory, kBoundImportDirectory, kIatDirectory}) {
    Put32(directories + 8 * cleared, 0);
    Put32(directories + 8 * cleared + 4, 0);
  }
  Put32(directories + 8 * kBaseRelocDirectory, relocations.rva);
  Put32(directories + 8 * kBaseRelocDirectory + 4, relocations.size);

  const std::uint64_t streamSize = stream.size();
  std::vector<std::uint8_t> out;
  if (total <= stream.capacity() && InStreamOrder(placements, streamSize)) {
    out = std::move(stream);
    out.resize(std::max(streamSize, total));
    PlaceInPlace(out, streamSize, placements);
    out.resize(total);
  } else {
    out.assign(total, 0);
    const ByteView bytes(stream.data(), stream.size());
    for (const Placement& p : placements) {
      // Past the stream's end the packer's unpacker writes whatever its
      // buffer holds there; zeros here.
      const ByteView part = bytes.Subview(p.from, p.size);
      if (!part.empty()) std::memcpy(out.data() + p.to, part.data(), part.size());
    }
  }
  std::memcpy(out.data(), file.data(), lfanew);
  std::memcpy(out.data() + lfanew, headers.data(), headers.size());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(headersEnd),
            out.begin() + static_cast<std::ptrdiff_t>(dataStart), std::uint8_t{0});
  if (overlay != 0) std::memcpy(out.data() + at, file.data() + packedEnd, overlay);
  return out;
}

}  // namespace

UnpackResult UnpackPe(ByteView file, const ImageModel& image, const PackedPeStructure& packed,
                      std::vector<std::uint8_t>&& stream, std::uint64_t maxUnpacked) {
  std::vector<std::uint8_t> owned = std::move(stream);
  const ByteView whole(owned.data(), owned.size());
  std::string error;
  const std::optional<PeStreamLayout> layout =
      ReadPeStream(whole, image.kind == ImageKind::Pe32Plus, error);
  if (!layout) return {std::nullopt, std::move(error)};
  const std::optional<PackedTables> tables = ReadPackedTables(image);
  // Names and kept data read from the packer's tables may add up to the
  // input and the stream, no more: shared names cannot multiply the work.
  ReadAllowance allowance(2 * (std::uint64_t{file.size()} + owned.size()));
  Rebuild r{whole, *layout, ImagePart(owned, *layout), tables, allowance, {}};
  DirectoryEntry relocations;
  const bool rebuilt = UnfilterCode(r, packed.packHeader.filter, packed.packHeader.filterCto) &&
                       RebuildImports(r) && RebuildRelocations(r, relocations) &&
                       RebuildExports(r, image) && RebuildResources(r);
  if (!rebuilt) return {std::nullopt, std::move(r.error)};
  std::optional<std::vector<std::uint8_t>> out =
      WriteOriginal(file, image, *layout, owned, relocations, maxUnpacked, error);
  if (!out) return {std::nullopt, std::move(error)};
  return {std::move(out), {}};
}

}  // namespace kestrune
