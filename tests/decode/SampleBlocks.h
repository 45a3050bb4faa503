#pragma once

// The compressed blocks of a packed file, found by a walk of its own (not the
// engine's): a packed ELF file's b_info chain, a packed PE file's one stream.
// The decoder tests and the decode benchmark share it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/packheader/PackHeaderFields.h"
#include "kestrune/packheader/ReadPackHeader.h"
#include "kestrune/pe/basPE32Subs.h"

namespace kestrune::test {

struct Block {
  std::uint8_t method = 0;
  std::string packed;
  std::size_t unpacked = 0;
};

inline std::uint64_t BlockNumber(const std::string& bytes, std::size_t at, std::size_t width,
                                 bool big) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + (big ? i : width - 1 - i)]);
  }
  return value;
}

// The compressed blocks of a packed ELF file (stored ones left out): l_info
// follows the program headers, then p_info, then the b_info chain with the
// loader once inside it.
inline std::vector<Block> ElfBlocks(const std::string& file) {
  std::vector<Block> blocks;
  if (file.size() < 64) return blocks;
  const bool is64 = file[4] == 2, big = file[5] == 2;
  const std::size_t phoff = BlockNumber(file, is64 ? 32 : 28, is64 ? 8 : 4, big);
  const std::size_t phentsize = BlockNumber(file, is64 ? 54 : 42, 2, big);
  const std::size_t phnum = BlockNumber(file, is64 ? 56 : 44, 2, big);
  const std::size_t lInfo = phoff + phentsize * phnum;
  const std::size_t loaderSize = BlockNumber(file, lInfo + 8, 2, big);
  const std::size_t fileSize = BlockNumber(file, lInfo + 16, 4, big);
  std::size_t at = lInfo + 24, sum = 0;
  bool skipped = false;
  while (at + 12 <= file.size() && sum < fileSize) {
    const std::size_t unpacked = BlockNumber(file, at, 4, big);
    const std::size_t packed = BlockNumber(file, at + 4, 4, big);
    const auto method = static_cast<std::uint8_t>(file[at + 8]);
    const bool shaped = packed != 0 && packed <= unpacked && unpacked <= fileSize - sum &&
                        (packed == unpacked || IsKnownMethod(method));
    if (!shaped) {
      if (skipped) break;
      skipped = true;
      at = (at + loaderSize + 3) / 4 * 4;
      continue;
    }
    if (packed != unpacked && at + 12 + packed <= file.size()) {
      blocks.push_back({method, file.substr(at + 12, packed), unpacked});
    }
    sum += unpacked;
    at += 12 + packed;
  }
  return blocks;
}

// A packed PE file's stream, where its loader names one.
inline std::vector<Block> PeStream(const std::string& file) {
  ImageModel image;
  LoadImage(image, ByteView(std::string_view(file)));
  const auto stream = LocatePeStream(image);
  const auto at = LocateStagePackHeader(file);
  if (!stream || !at) return {};
  const auto header = ReadPackHeaderFields(ByteView(file), *at);
  if (!header || *stream + header->compressedSize > file.size()) return {};
  return {{header->method, file.substr(*stream, header->compressedSize), header->uncompressedSize}};
}

}  // namespace kestrune::test
