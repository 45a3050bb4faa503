#pragma once

// Packed ELF files made in code, laid out as the format pages describe the
// packer's: an original program (segments, the gaps between and after them)
// cut into blocks, each compressed with the tests' NRV2B encoder or stored,
// with l_info, p_info, the loader region, the end marker, the pack header
// with its checksums and the trailer in the order of the packer release's
// generation. Layouts no real sample shows (the 3.04 order, the execve
// layout, shared libraries, the 4.x c_adler fault) are tested on these.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/NrvEncoder.h"
#include "elf/ElfBuilder.h"
#include "elf/ElfSamples.h"
#include "kestrune/decode/Adler32.h"

namespace kestrune::test {

inline constexpr std::uint32_t kPfX = 1, kPfW = 2, kPfR = 4;
inline constexpr std::uint32_t kPtDynamicType = 2;

// Bytes that compress well, different for each `seed`.
inline std::string TextBytes(std::size_t size, std::uint32_t seed) {
  std::string out;
  while (out.size() < size)
    out += "segment " + std::to_string(seed) + " line " + std::to_string(out.size() % 97) + "; ";
  out.resize(size);
  return out;
}

// Bytes that do not compress: the packer stores such a block as it is.
inline std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return out;
}

// An original program: its ELF header and program headers at 0, the rest of
// the file filled with text, `size` bytes in all.
struct Original {
  bool is64 = false;
  bool bigEndian = false;
  std::uint16_t machine = 3;
  std::uint16_t type = 2;  // ET_EXEC; 3 for a library
  std::vector<ElfProgramHeader> headers;

  std::uint64_t HeadersSize() const { return (is64 ? 64 : 52) + headers.size() * (is64 ? 56 : 32); }

  std::string Build(std::uint64_t size) const {
    BuiltHeader h;
    h.is64 = is64;
    h.bigEndian = bigEndian;
    h.machine = machine;
    h.entry = 0x8049000;
    h.phnum = static_cast<std::uint16_t>(headers.size());
    h.shoff = size - 40;
    h.shnum = 1;
    h.shstrndx = 0;
    std::string out = ElfHeaderBytes(h);
    Overwrite(out, 16, Encoded(type, 2, bigEndian));
    for (const ElfProgramHeader& ph : headers) {
      out += ProgramHeaderBytes(is64, bigEndian, ph, is64 ? 56 : 32);
    }
    out += TextBytes(size - out.size(), 7);
    return out;
  }
};

inline ElfProgramHeader Load(std::uint64_t offset, std::uint64_t filesz, std::uint32_t flags,
                             std::uint64_t vaddr = 0) {
  ElfProgramHeader ph;
  ph.type = kPtLoad;
  ph.flags = flags;
  ph.offset = offset;
  ph.vaddr = vaddr != 0 ? vaddr : 0x8048000 + offset;
  ph.filesz = filesz;
  ph.memsz = filesz;
  return ph;
}

enum class Generation { V304, V3x, V4x };
enum class Layout { Program, Execve, SharedLibrary };

struct PackOptions {
  Generation generation = Generation::V4x;
  Layout layout = Layout::Program;
  std::uint8_t format = 12;  // l_format and the pack header's format
  std::uint32_t loaderSize = 0x200;
  bool loaderStartsWithZero = false;
  // 4.1 to 4.2.3: a stored block after the first of its stretch restarts
  // c_adler from the value the stretch began with.
  bool packerFault = false;
  std::uint32_t blockSize = 0;  // 0: the generation's rule
  // Shared libraries: the five loader words' third (the original init
  // value) and where the clear bytes end (E).
  std::uint64_t originalInit = 0;
  std::uint64_t clearEnd = 0;
};

// A stretch of the original packed as blocks: [from, to), and its stretch.
struct Piece {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  int stretch = 0;
};

class PackedElfBuilder {
 public:
  PackedElfBuilder(const Original& original, std::string bytes, PackOptions options)
      : original_(original), bytes_(std::move(bytes)), hooked_(bytes_), o_(options) {}

  // A library's bytes as the packer hooked them: what it keeps in the clear
  // and copies of its writable segments come from these.
  PackedElfBuilder& Hooked(std::string bytes) {
    hooked_ = std::move(bytes);
    return *this;
  }

  std::string Pack() {
    const std::uint64_t size = bytes_.size();
    blockSize_ = o_.blockSize != 0 ? o_.blockSize : RuleBlockSize();
    std::vector<Piece> segments, gaps;
    Plan(segments, gaps);

    std::string out = PackedHeaders();
    const std::uint64_t lInfo = o_.layout == Layout::SharedLibrary ? o_.clearEnd : out.size();
    if (o_.layout == Layout::SharedLibrary) out += hooked_.substr(out.size(), lInfo - out.size());
    const std::uint64_t pInfo = lInfo + 12;
    out += Word32(0) + (o_.layout == Layout::Execve ? std::string("\x7FUPX") : std::string("UPX!"));
    out += Word16(static_cast<std::uint16_t>(o_.loaderSize));
    out.push_back(static_cast<char>(Version()));
    out.push_back(static_cast<char>(o_.format));
    out += Word32(0) + Word32(static_cast<std::uint32_t>(size)) + Word32(blockSize_);
    for (const Piece& p : segments) Blocks(out, p);
    if (o_.generation == Generation::V304) {
      for (const Piece& p : gaps) Blocks(out, p);
      EndMarker(out);
      out += Loader(0);
    } else {
      while (out.size() % 4 != 0) out.push_back('\0');
      out += Loader(lInfo);
      for (const Piece& p : gaps) Blocks(out, p);
      EndMarker(out);
    }
    while (out.size() % 4 != 0) out.push_back('\0');
    if (o_.layout == Layout::SharedLibrary) WritableSegments(out);
    out += PackHeader();
    out += Word32(static_cast<std::uint32_t>(pInfo));
    return out;
  }

  std::uint32_t BlockSize() const { return blockSize_; }

 private:
  std::uint8_t Version() const { return o_.generation == Generation::V4x ? 14 : 13; }
  bool Big() const { return original_.bigEndian; }
  std::string Word32(std::uint32_t v) const { return Encoded(v, 4, Big()); }
  std::string Word16(std::uint16_t v) const { return Encoded(v, 2, Big()); }

  std::uint32_t RuleBlockSize() const {
    const std::uint64_t size = bytes_.size();
    if (o_.layout == Layout::Execve)
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 512 << 10));
    if (o_.generation != Generation::V4x) return static_cast<std::uint32_t>(size);
    std::uint64_t largest = 0, highest = 0;
    for (const ElfProgramHeader& ph : original_.headers) {
      if (ph.type != kPtLoad) continue;
      largest = std::max(largest, ph.filesz);
      highest = std::max(highest, ph.offset + ph.filesz);
    }
    return static_cast<std::uint32_t>(std::max(largest, size - highest));
  }

  // The stretches in block order: the headers, each segment's bytes (a
  // library's read-only ones, the first from E), then the gaps.
  void Plan(std::vector<Piece>& segments, std::vector<Piece>& gaps) {
    const std::uint64_t size = bytes_.size();
    int stretch = 0;
    if (o_.layout == Layout::Execve) {
      segments.push_back({0, size, stretch});
      return;
    }
    const std::uint64_t headers = original_.HeadersSize();
    segments.push_back({0, headers, stretch++});
    std::vector<const ElfProgramHeader*> loads;
    for (const ElfProgramHeader& ph : original_.headers) {
      if (ph.type == kPtLoad && ph.filesz != 0) loads.push_back(&ph);
    }
    bool first = true;
    for (const ElfProgramHeader* ph : loads) {
      std::uint64_t from = ph->offset == 0 ? headers : ph->offset;
      if (o_.layout == Layout::SharedLibrary) {
        if ((ph->flags & kPfW) != 0) continue;
        if (first) from = std::max(from, o_.clearEnd);
      }
      first = false;
      if (from < ph->offset + ph->filesz)
        segments.push_back({from, ph->offset + ph->filesz, stretch++});
    }
    for (const ElfProgramHeader* ph : loads) {
      const std::uint64_t end = ph->offset + ph->filesz;
      std::uint64_t next = size;
      for (const ElfProgramHeader* other : loads) {
        if (other != ph && other->offset >= end) next = std::min(next, other->offset);
      }
      if (next > end) gaps.push_back({end, next, stretch++});
    }
  }

  // The packed file's own ELF header and program headers.
  std::string PackedHeaders() const {
    BuiltHeader h;
    h.is64 = original_.is64;
    h.bigEndian = Big();
    h.machine = original_.machine;
    h.shoff = 0;
    h.shnum = 0;
    h.shstrndx = 0;
    std::vector<ElfProgramHeader> headers;
    if (o_.layout == Layout::SharedLibrary) {
      headers = original_.headers;  // PF_W segments get their packed places below
    } else {
      headers = {Load(0, 0x1000, kPfR | kPfX), Load(0, 0, kPfR | kPfW)};
    }
    h.phnum = static_cast<std::uint16_t>(headers.size());
    std::string out = ElfHeaderBytes(h);
    Overwrite(out, 16, Encoded(original_.type, 2, Big()));
    for (const ElfProgramHeader& ph : headers) {
      out += ProgramHeaderBytes(original_.is64, Big(), ph, original_.is64 ? 56 : 32);
    }
    return out;
  }

  void Blocks(std::string& out, const Piece& piece) {
    for (std::uint64_t at = piece.from; at < piece.to;) {
      const std::uint64_t n = std::min<std::uint64_t>(blockSize_, piece.to - at);
      const std::string data = bytes_.substr(at, n);
      std::string packed = NrvCompress(Nrv::B, 32, data);
      const bool stored = packed.size() >= data.size();
      if (stored) packed = data;
      out +=
          Word32(static_cast<std::uint32_t>(n)) + Word32(static_cast<std::uint32_t>(packed.size()));
      out.push_back(static_cast<char>(stored ? 0 : 2));
      out += std::string(3, '\0');
      out += packed;
      const ByteView view{std::string_view(packed)};
      uAdler_ = Adler32(uAdler_, ByteView(std::string_view(data)));
      cAdler_ = Adler32(cAdler_, view);
      if (piece.stretch != stretch_) {
        stretch_ = piece.stretch;
        stretchStart_ = faulty_;
        faulty_ = Adler32(faulty_, view);
      } else {
        faulty_ = Adler32(stored ? stretchStart_ : faulty_, view);
      }
      at += n;
    }
  }

  void EndMarker(std::string& out) const { out += Word32(0) + "UPX!" + Word32(0); }

  // The loader region: (0 or 4 zero bytes,) words no block header looks
  // like, code. A library's five words come first.
  std::string Loader(std::uint64_t lInfo) const {
    std::string out;
    if (o_.loaderStartsWithZero) out += Word32(0);
    if (o_.layout == Layout::SharedLibrary) {
      const unsigned width = original_.is64 ? 8 : 4;
      for (const std::uint64_t w : {original_.HeadersSize() + 24, std::uint64_t{0x400},
                                    o_.originalInit, o_.clearEnd, lInfo}) {
        out += Encoded(w, width, Big());
      }
    } else {
      out += Word32(0x10) + Word32(0x20);
    }
    out += TextBytes(o_.loaderSize - out.size(), 99);
    return out;
  }

  // A library's writable segments as they were, at offsets congruent to
  // their addresses modulo the page; the packed program headers of the same
  // index say where.
  void WritableSegments(std::string& out) {
    constexpr std::uint64_t kPage = 0x1000;
    const std::uint64_t phoff = original_.is64 ? 64 : 52;
    const std::uint64_t entry = original_.is64 ? 56 : 32;
    for (std::size_t i = 0; i < original_.headers.size(); ++i) {
      ElfProgramHeader ph = original_.headers[i];
      if (ph.type != kPtLoad || (ph.flags & kPfW) == 0) continue;
      while (out.size() % kPage != ph.vaddr % kPage) out.push_back('\0');
      const std::uint64_t at = out.size();
      out += hooked_.substr(ph.offset, ph.filesz);
      ph.offset = at;
      Overwrite(out, phoff + i * entry, ProgramHeaderBytes(original_.is64, Big(), ph, entry));
      // The packed PT_DYNAMIC follows its segment.
      for (std::size_t j = 0; j < original_.headers.size(); ++j) {
        ElfProgramHeader dyn = original_.headers[j];
        if (dyn.type != kPtDynamicType || dyn.offset < original_.headers[i].offset ||
            dyn.offset >= original_.headers[i].offset + original_.headers[i].filesz) {
          continue;
        }
        dyn.offset = at + (dyn.offset - original_.headers[i].offset);
        Overwrite(out, phoff + j * entry, ProgramHeaderBytes(original_.is64, Big(), dyn, entry));
      }
    }
  }

  std::string PackHeader() const {
    std::string h = "UPX!";
    h.push_back(static_cast<char>(Version()));
    h.push_back(static_cast<char>(o_.format));
    h.push_back(2);  // NRV2B, 32-bit buffer
    h.push_back(8);
    const std::uint32_t c = o_.packerFault ? faulty_ : cAdler_;
    const std::uint32_t size = static_cast<std::uint32_t>(bytes_.size());
    const bool big = o_.format >= 128;
    const auto word = [&](std::uint32_t v) { return Encoded(v, 4, big); };
    h += big ? word(size) + word(0) + word(uAdler_) + word(c)
             : word(uAdler_) + word(c) + word(size) + word(0);
    h += word(size);
    h += std::string(3, '\0');
    unsigned sum = 0;
    for (std::size_t i = 4; i < 31; ++i) sum += static_cast<std::uint8_t>(h[i]);
    h.push_back(static_cast<char>(sum % 251));
    return h;
  }

  const Original& original_;
  std::string bytes_;
  std::string hooked_;
  PackOptions o_;
  std::uint32_t blockSize_ = 0;
  std::uint32_t uAdler_ = kAdler32Start;
  std::uint32_t cAdler_ = kAdler32Start;
  std::uint32_t faulty_ = kAdler32Start;
  std::uint32_t stretchStart_ = kAdler32Start;
  int stretch_ = -1;
};

}  // namespace kestrune::test
