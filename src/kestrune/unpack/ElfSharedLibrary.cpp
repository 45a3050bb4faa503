#include "kestrune/unpack/ElfSharedLibrary.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "kestrune/elf/ElfReader.h"

namespace kestrune {
namespace {

constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0;
constexpr std::uint64_t kDtInit = 12;
constexpr std::uint64_t kDtSymtab = 6;
constexpr std::uint64_t kDtInitArray = 25;
constexpr std::uint64_t kDtPreinitArray = 32;
// The relocation types that add the load address (i386 and x86-64, ARM,
// AArch64); the other one the packer meets is the absolute one.
constexpr std::uint32_t kRelativeTypes[] = {8, 23, 1027};
// The loader region's five words: the ELF headers' size + 24, the loader's,
// the original init value, the first executable offset C, and E.
constexpr std::size_t kInitWord = 2;
constexpr std::size_t kClearEndWord = 4;
// Dynamic entries read at most: a library's dynamic section is short.
constexpr std::uint64_t kMaxDynamicEntries = 4096;

// The original's bytes as words in its byte order, every access checked.
class Original {
 public:
  Original(std::vector<std::uint8_t>& bytes, bool bigEndian, unsigned word)
      : bytes_(bytes), in_(ByteView(bytes.data(), bytes.size()), bigEndian), word_(word) {}

  unsigned word() const { return word_; }
  std::optional<std::uint64_t> Read(std::uint64_t at) const { return in_.Read(at, word_); }
  bool Write(std::uint64_t at, std::uint64_t value) {
    if (!in_.bytes().Fits(at, word_)) return false;
    const std::string encoded = in_.Encode(value, word_);
    std::memcpy(bytes_.data() + at, encoded.data(), word_);
    return true;
  }
  bool Zero(std::uint64_t at, std::uint64_t count) {
    if (!in_.bytes().Fits(at, count)) return false;
    std::memset(bytes_.data() + at, 0, count);
    return true;
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  ElfBytes in_;
  unsigned word_;
};

// The file offset of an address inside one of the original's segments.
std::optional<std::uint64_t> OffsetOf(const ElfHeader& original, std::uint64_t address) {
  for (const ElfProgramHeader& ph : original.programHeaders) {
    if (ph.type == kPtLoad && address >= ph.vaddr && address - ph.vaddr < ph.filesz) {
      return ph.offset + (address - ph.vaddr);
    }
  }
  return std::nullopt;
}

const ElfProgramHeader* Dynamic(const ElfHeader& elf) {
  for (const ElfProgramHeader& ph : elf.programHeaders) {
    if (ph.type == kPtDynamic) return &ph;
  }
  return nullptr;
}

// The original init value: the third of the loader region's words, which
// start after 0 or 4 zero bytes; the fifth word, E, says where they are and
// how wide they are.
std::optional<std::uint64_t> OriginalInit(ByteView file, const PackedElfStructure& packed) {
  if (!packed.loaderRegion) return std::nullopt;
  const ElfBytes in(file, packed.header.bigEndian);
  const std::uint64_t region = (*packed.loaderRegion + 3) / 4 * 4;
  for (const unsigned width : {packed.header.is64 ? 8u : 4u, 4u}) {
    for (const std::uint64_t skip : {0u, 4u}) {
      const std::uint64_t words = region + skip;
      const std::optional<std::uint64_t> first = in.Read(words, width);
      if (first && *first != 0 &&
          in.Read(words + kClearEndWord * width, width) == packed.layout.lInfo) {
        return in.Read(words + kInitWord * width, width);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool RestoreInitHook(ByteView file, const PackedElfStructure& packed,
                     std::vector<std::uint8_t>& bytes, std::string& problem) {
  const auto fail = [&](const char* why) {
    problem = std::string("the library's init hook cannot be undone: ") + why;
    return false;
  };
  const std::optional<ElfHeader> original =
      ReadElfHeader(ByteView(bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 16)));
  if (!original) return fail("no original headers");
  const ElfProgramHeader* packedDynamic = Dynamic(packed.header);
  const ElfProgramHeader* originalDynamic = Dynamic(*original);
  if (!packedDynamic || !originalDynamic) return fail("no dynamic section");
  const unsigned word = original->is64 ? 8 : 4;
  const std::optional<std::uint64_t> init = OriginalInit(file, packed);
  if (!init) return fail("the loader's words are not where they belong");

  // The packed dynamic section, hook and all, over the original's place.
  const std::uint64_t size = std::min(packedDynamic->filesz, originalDynamic->filesz);
  if (!file.Fits(packedDynamic->offset, size) || originalDynamic->offset > bytes.size() ||
      size > bytes.size() - originalDynamic->offset) {
    return fail("the dynamic section lies outside the file");
  }
  std::memcpy(bytes.data() + originalDynamic->offset, file.data() + packedDynamic->offset, size);

  Original out(bytes, original->bigEndian, word);
  struct Entry {
    std::uint64_t at = 0;  // of its value
    std::uint64_t tag = 0;
    std::uint64_t value = 0;
  };
  std::optional<Entry> dtInit, dtNull, symtab, preinit, initArray;
  const std::uint64_t entries = std::min(size / (2 * word), kMaxDynamicEntries);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = originalDynamic->offset + i * 2 * word;
    const Entry e{at + word, *out.Read(at), *out.Read(at + word)};
    if (e.tag == kDtNull) {
      if (!dtNull) dtNull = e;
      continue;
    }
    if (e.tag == kDtInit) dtInit = e;
    if (e.tag == kDtSymtab) symtab = e;
    if (e.tag == kDtPreinitArray) preinit = e;
    if (e.tag == kDtInitArray) initArray = e;
  }

  if (dtInit) {
    // No original DT_INIT: the packer added the entry, which goes.
    if (*init == 0) return out.Write(dtInit->at - word, kDtNull) && out.Write(dtInit->at, 0);
    return out.Write(dtInit->at, *init);
  }
  // An array hooked: the first DT_NULL's value names the relocation that
  // fills the array's first slot; the relocation as it was is saved in the
  // dynamic symbol table's first entry.
  const std::optional<Entry> array = preinit ? preinit : initArray;
  if (!array || !dtNull || !symtab) return fail("no hooked entry");
  const std::optional<std::uint64_t> relocation = OffsetOf(*original, dtNull->value);
  const std::optional<std::uint64_t> saved = OffsetOf(*original, symtab->value);
  const std::optional<std::uint64_t> slot = OffsetOf(*original, array->value);
  if (!relocation || !saved || !slot) return fail("an address outside the segments");
  const unsigned kept = original->is64 ? 2 : 1;  // r_info, and r_addend for RELA
  const std::uint64_t savedSize = original->is64 ? 24 : 8;
  for (unsigned i = 1; i <= kept; ++i) {
    const std::optional<std::uint64_t> value = out.Read(*saved + i * word);
    if (!value || !out.Write(*relocation + i * word, *value)) {
      return fail("the relocation lies outside the file");
    }
  }
  const std::uint64_t info = *out.Read(*relocation + word);
  const auto type = static_cast<std::uint32_t>(original->is64 ? info & 0xFFFFFFFF : info & 0xFF);
  const bool relative =
      std::find(std::begin(kRelativeTypes), std::end(kRelativeTypes), type) !=
      std::end(kRelativeTypes);
  if (!out.Zero(*saved, savedSize) || !out.Write(dtNull->at, 0) ||
      !out.Write(*slot, relative ? *init : 0)) {
    return fail("the array lies outside the file");
  }
  return true;
}

}  // namespace kestrune
