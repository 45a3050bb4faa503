// Writes a packed Linux program for bench/compare.sh: a made-up original
// amd64 program of about 600 KB, compressed block by block with the tests'
// NRV encoder (or liblzma), laid out as the packer lays out linux/amd64
// programs. The layout and the loader's bytes come from
// tests/data/upx-elf/small-amd64-upx423, so the analysis walks the same
// structure as on a real file, only larger. The original is made from a fixed
// seed: the same bytes on every machine. An existing FILE is kept.
// Usage: kestrune-make-packed FILE nrv2b|nrv2e|lzma
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decode/NrvEncoder.h"

namespace {

using kestrune::test::Nrv;

constexpr char kModel[] = KESTRUNE_TEST_DATA "/upx-elf/small-amd64-upx423";
constexpr std::size_t kModelFirstBInfo = 256;
constexpr std::size_t kModelLInfo = 232;
// The model's entry point lies this far into its loader.
constexpr std::uint64_t kEntryIntoLoader = 10;

constexpr std::uint64_t kBase = 0x400000;
constexpr std::uint64_t kPage = 0x1000;
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kPhdrSize = 56;
constexpr std::size_t kBInfoSize = 12;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtGnuStack = 0x6474E551;

constexpr std::uint8_t kPackVersion = 14;
constexpr std::uint8_t kFormatLinuxAmd64 = 22;
constexpr std::uint8_t kLevel = 8;
constexpr std::uint8_t kStored = 0;
constexpr std::size_t kPackHeaderSize = 32;
constexpr unsigned kChecksumModulus = 251;

// The original's PT_LOADs, as a linker lays out a mid-sized program: the
// headers with read-only data, the code, more read-only data, then the data.
struct Segment {
  std::uint32_t flags;
  std::uint64_t size;
};
constexpr Segment kSegments[] = {{4, 0x3000}, {5, 0x5A000}, {4, 0x22000}, {6, 0x10000}};
constexpr std::size_t kCodeSegment = 1;  // the entry lies here; the loader follows its blocks
constexpr std::uint64_t kBssSize = 0x8000;
constexpr std::uint64_t kSeed = 0x6B657374;

struct Method {
  const char* name;
  std::uint8_t code;
};
constexpr Method kMethods[] = {{"nrv2b", 2}, {"nrv2e", 8}, {"lzma", 14}};
constexpr std::uint8_t kLzma = 14;

void Put(std::string& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

void Append(std::string& out, std::uint64_t value, std::size_t width) {
  out.resize(out.size() + width);
  Put(out, out.size() - width, value, width);
}

std::uint32_t Read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// zlib's Adler-32, chained: the packer's checksums run over all the blocks.
std::uint32_t Adler32(const std::string& bytes, std::uint32_t adler = 1) {
  constexpr std::uint32_t kModulus = 65521;
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  for (const char c : bytes) {
    a = (a + static_cast<std::uint8_t>(c)) % kModulus;
    b = (b + a) % kModulus;
  }
  return (b << 16) | a;
}

// Bytes that compress about 2:1 with the greedy encoder, as code and data
// do: short runs of fresh bytes among copies of recent spans.
std::string Filler(std::size_t size, std::uint64_t& state) {
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  };
  constexpr std::size_t kReach = 4096;
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    if (out.size() >= kReach && next() % 2 == 0) {
      const std::size_t count = 3 + next() % 14;
      const std::size_t from = out.size() - 1 - next() % kReach;
      for (std::size_t i = 0; i < count; ++i) out.push_back(out[from + i]);
    } else {
      for (std::size_t n = 1 + next() % 6; n-- > 0;) out.push_back(static_cast<char>(next()));
    }
  }
  out.resize(size);
  return out;
}

struct Original {
  std::string bytes;
  std::size_t headersSize = 0;
  std::vector<std::uint64_t> segmentStarts;  // file offsets; the vaddr is kBase plus the same
  std::uint64_t span = 0;                    // bytes of address space, page-rounded
};

Original MakeOriginal() {
  constexpr std::size_t kPhnum = std::size(kSegments) + 1;
  Original original;
  original.headersSize = kElfHeaderSize + kPhnum * kPhdrSize;
  std::uint64_t state = kSeed;
  std::uint64_t offset = 0;
  for (const Segment& segment : kSegments) {
    original.segmentStarts.push_back(offset);
    original.bytes += Filler(segment.size, state);
    offset += segment.size;
  }
  original.span = (offset + kBssSize + kPage - 1) / kPage * kPage;

  std::string& out = original.bytes;
  std::memset(out.data(), 0, original.headersSize);
  std::memcpy(out.data(),
              "\x7F"
              "ELF\x02\x01\x01",
              7);
  Put(out, 16, 2, 2);   // e_type: ET_EXEC
  Put(out, 18, 62, 2);  // e_machine: x86-64
  Put(out, 20, 1, 4);
  Put(out, 24, kBase + original.segmentStarts[kCodeSegment] + 0x40, 8);  // e_entry
  Put(out, 32, kElfHeaderSize, 8);                                       // e_phoff
  Put(out, 52, kElfHeaderSize, 2);
  Put(out, 54, kPhdrSize, 2);
  Put(out, 56, kPhnum, 2);
  for (std::size_t i = 0; i < std::size(kSegments); ++i) {
    const std::size_t at = kElfHeaderSize + i * kPhdrSize;
    const std::uint64_t start = original.segmentStarts[i];
    const bool last = i + 1 == std::size(kSegments);
    Put(out, at, kPtLoad, 4);
    Put(out, at + 4, kSegments[i].flags, 4);
    Put(out, at + 8, start, 8);
    Put(out, at + 16, kBase + start, 8);
    Put(out, at + 24, kBase + start, 8);
    Put(out, at + 32, kSegments[i].size, 8);
    Put(out, at + 40, kSegments[i].size + (last ? kBssSize : 0), 8);
    Put(out, at + 48, kPage, 8);
  }
  const std::size_t stack = kElfHeaderSize + std::size(kSegments) * kPhdrSize;
  Put(out, stack, kPtGnuStack, 4);
  Put(out, stack + 4, 6, 4);
  Put(out, stack + 48, 16, 8);
  return original;
}

std::optional<std::string> Compress(std::uint8_t method, const std::string& data) {
  if (method == 2) return kestrune::test::NrvCompress(Nrv::B, 32, data);
  if (method == 8) return kestrune::test::NrvCompress(Nrv::E, 32, data);
  // LZMA: lc 3, lp 0, pb 2 in the packer's two property bytes, then the raw
  // stream without an end marker (the block's size tells the end).
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 9)) return std::nullopt;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.ext_flags = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  out[0] = static_cast<char>(options.pb + 8 * (options.lc + options.lp));
  out[1] = static_cast<char>(16 * options.lp + options.lc);
  std::size_t used = 2;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used,
                             out.size()) != LZMA_OK) {
    return std::nullopt;
  }
  out.resize(used);
  return out;
}

// The checksums of the blocks so far: of what they decode to, of what they hold.
struct Checksums {
  std::uint32_t unpacked = 1;
  std::uint32_t packed = 1;
};

// b_info and its data; a block that would not shrink is stored as it was.
bool AppendBlock(std::string& out, std::uint8_t method, const std::string& data, Checksums& sums) {
  std::optional<std::string> packed = Compress(method, data);
  if (!packed) return false;
  const bool stored = packed->size() >= data.size();
  sums.unpacked = Adler32(data, sums.unpacked);
  sums.packed = Adler32(stored ? data : *packed, sums.packed);
  Append(out, data.size(), 4);
  Append(out, stored ? data.size() : packed->size(), 4);
  Append(out, stored ? kStored : method, 1);
  Append(out, 0, 3);  // b_ftid (no filter), b_cto8, unused
  out += stored ? data : *packed;
  return true;
}

// The model's loader: from where its block walk meets no b_info, l_lsize
// bytes.
std::optional<std::string> ModelLoader(const std::string& model) {
  if (model.size() < kModelFirstBInfo) return std::nullopt;
  const std::size_t size =
      static_cast<std::uint8_t>(model[kModelLInfo + 8]) |
      static_cast<std::size_t>(static_cast<std::uint8_t>(model[kModelLInfo + 9])) << 8;
  std::size_t at = kModelFirstBInfo;
  while (at + kBInfoSize <= model.size()) {
    const std::uint32_t unpacked = Read32(model, at), packed = Read32(model, at + 4);
    if (packed == 0 || packed > unpacked) {
      if (at + size > model.size()) return std::nullopt;
      return model.substr(at, size);
    }
    at += kBInfoSize + packed;
  }
  return std::nullopt;
}

std::optional<std::string> MakePacked(std::uint8_t method, const std::string& loader) {
  const Original original = MakeOriginal();
  constexpr std::size_t kPhnum = 3;
  constexpr std::size_t kLInfo = kElfHeaderSize + kPhnum * kPhdrSize;
  constexpr std::size_t kPInfo = kLInfo + 12;
  const std::uint64_t blockSize =
      std::max_element(std::begin(kSegments), std::end(kSegments),
                       [](const Segment& a, const Segment& b) { return a.size < b.size; })
          ->size;

  std::string out(kPInfo, '\0');
  Append(out, 0, 4);  // p_progid
  Append(out, original.bytes.size(), 4);
  Append(out, blockSize, 4);

  // The first block: the original's ELF header and program headers; then
  // each segment's bytes in blocks of at most p_blocksize, the loader after
  // the code's.
  Checksums sums;
  if (!AppendBlock(out, method, original.bytes.substr(0, original.headersSize), sums)) return {};
  std::uint64_t loaderAt = 0;
  for (std::size_t i = 0; i < std::size(kSegments); ++i) {
    std::uint64_t from = std::max<std::uint64_t>(original.segmentStarts[i], original.headersSize);
    const std::uint64_t end = original.segmentStarts[i] + kSegments[i].size;
    for (; from < end; from += blockSize) {
      const std::uint64_t count = std::min(blockSize, end - from);
      if (!AppendBlock(out, method, original.bytes.substr(from, count), sums)) return {};
    }
    if (i == kCodeSegment) {
      loaderAt = out.size();
      out += loader;
      out.resize((out.size() + 3) / 4 * 4, '\0');
    }
  }
  const std::uint64_t loaderEnd = loaderAt + loader.size();
  Append(out, 0, 4);  // the end of the blocks
  out += "UPX!";
  Append(out, 0, 4);
  out.resize((out.size() + 3) / 4 * 4, '\0');

  const std::size_t header = out.size();
  out += "UPX!";
  Append(out, kPackVersion, 1);
  Append(out, kFormatLinuxAmd64, 1);
  Append(out, method, 1);
  Append(out, kLevel, 1);
  Append(out, sums.unpacked, 4);          // u_adler
  Append(out, sums.packed, 4);            // c_adler
  Append(out, original.bytes.size(), 4);  // u_len
  Append(out, header, 4);                 // c_len: for ELF, where the pack header starts
  Append(out, original.bytes.size(), 4);  // u_file_size
  Append(out, 0, 3);                      // filter, filter_cto, n_mru
  unsigned sum = 0;
  for (std::size_t i = header + 4; i < header + kPackHeaderSize - 1; ++i) {
    sum += static_cast<std::uint8_t>(out[i]);
  }
  Append(out, sum % kChecksumModulus, 1);
  Append(out, kPInfo, 4);  // the overlay offset word

  // The packed program's own headers: an empty writable PT_LOAD reserving the
  // original's address space, the file mapped after it up to the loader's
  // end, entered in the loader; no section headers.
  const std::uint64_t codeAt = kBase + original.span;
  std::memcpy(out.data(),
              "\x7F"
              "ELF\x02\x01\x01",
              7);
  Put(out, 16, 2, 2);
  Put(out, 18, 62, 2);
  Put(out, 20, 1, 4);
  Put(out, 24, codeAt + loaderAt + kEntryIntoLoader, 8);
  Put(out, 32, kElfHeaderSize, 8);
  Put(out, 52, kElfHeaderSize, 2);
  Put(out, 54, kPhdrSize, 2);
  Put(out, 56, kPhnum, 2);
  const struct {
    std::uint32_t type, flags;
    std::uint64_t vaddr, filesz, memsz, align;
  } phdrs[kPhnum] = {{kPtLoad, 6, kBase, 0, original.span, kPage},
                     {kPtLoad, 5, codeAt, loaderEnd, loaderEnd, kPage},
                     {kPtGnuStack, 6, 0, 0, 0, 16}};
  for (std::size_t i = 0; i < kPhnum; ++i) {
    const std::size_t at = kElfHeaderSize + i * kPhdrSize;
    Put(out, at, phdrs[i].type, 4);
    Put(out, at + 4, phdrs[i].flags, 4);
    Put(out, at + 16, phdrs[i].vaddr, 8);
    Put(out, at + 24, phdrs[i].vaddr, 8);
    Put(out, at + 32, phdrs[i].filesz, 8);
    Put(out, at + 40, phdrs[i].memsz, 8);
    Put(out, at + 48, phdrs[i].align, 8);
  }

  // l_info: l_checksum (the loader's adler32), the magic, l_lsize, l_version,
  // l_format.
  Put(out, kLInfo, Adler32(loader), 4);
  std::memcpy(out.data() + kLInfo + 4, "UPX!", 4);
  Put(out, kLInfo + 8, loader.size(), 2);
  Put(out, kLInfo + 10, kPackVersion, 1);
  Put(out, kLInfo + 11, kFormatLinuxAmd64, 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    if (argc == 3 && std::string(argv[2]) == m.name) method = &m;
  }
  if (!method) {
    std::cerr << "usage: kestrune-make-packed FILE nrv2b|nrv2e|lzma\n";
    return 2;
  }
  if (std::ifstream(argv[1]).good()) return 0;
  std::ifstream in(kModel, std::ios::binary);
  const std::string model{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::optional<std::string> loader = ModelLoader(model);
  if (!loader) {
    std::cerr << "kestrune-make-packed: no loader found in " << kModel << "\n";
    return 1;
  }
  const std::optional<std::string> packed = MakePacked(method->code, *loader);
  if (!packed) {
    std::cerr << "kestrune-make-packed: " << (method->code == kLzma ? "liblzma" : "the encoder")
              << " failed\n";
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary)
      .write(packed->data(), static_cast<std::streamsize>(packed->size()));
  return 0;
}
