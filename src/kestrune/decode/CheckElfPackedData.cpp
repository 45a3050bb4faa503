#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/elf/PackedElf.h"
#include "kestrune/packheader/PackHeaderFields.h"

namespace kestrune {

namespace {

constexpr std::uint64_t kLoaderAlignment = 4;

struct BInfo {
  std::uint32_t uncompressed = 0;  // sz_unc
  std::uint32_t compressed = 0;    // sz_cpr
  std::uint8_t method = 0;         // b_method
};

// What the loader's code would never look like: a block that compresses to
// nothing or grows, a method no packer wrote (a block stored as it was may
// carry none), or more bytes than the original file has left.
bool Shaped(const BInfo& info) {
  return info.compressed != 0 && info.compressed <= info.uncompressed &&
         (info.compressed == info.uncompressed || IsKnownMethod(info.method));
}

PackedDataCheck Failed(PackedDataCheck check, PackedDataCheck::State state, std::uint64_t at,
                       std::string reason) {
  check.state = state;
  check.damagedAt = at;
  check.damagedBlock = check.blocks;
  check.reason = std::move(reason);
  return check;
}

}  // namespace

PackedDataCheck CheckElfPackedData(ByteView file, const ElfPackedInput& input) {
  using State = PackedDataCheck::State;
  PackedDataCheck check;
  if (input.fileSize == 0) {
    check.reason = "no original file size";
    return check;
  }
  if (input.fileSize > input.maxUnpacked) {
    check.state = State::Implausible;
    check.damagedAt = input.firstBInfo;
    check.reason = "the original file size exceeds the unpacking limit";
    return check;
  }

  // One buffer, grown to the largest block met: never the whole program.
  std::vector<std::uint8_t> buffer;
  const ElfBytes in(file, input.bigEndian);
  std::uint64_t at = input.firstBInfo;
  std::uint64_t sum = 0;
  bool loaderSkipped = false;
  for (;;) {
    if (!file.Fits(at, kBInfoSize)) {
      ++check.blocks;
      return Failed(std::move(check), State::Damaged, at, "block header past the end of the file");
    }
    const std::uint8_t* raw = file.data() + at;
    BInfo info;
    info.uncompressed = *in.Read32(at);
    info.compressed = *in.Read32(at + 4);
    info.method = raw[8];
    // The end of the blocks: the marker, or (its magic tampered with) a zero
    // size where the sizes already add up.
    if (info.uncompressed == 0 &&
        (std::memcmp(raw + 4, kUpxMagic.data(), kUpxMagic.size()) == 0 || sum == input.fileSize)) {
      break;
    }
    const bool fits = info.uncompressed <= input.fileSize - sum;
    if (!Shaped(info) || !fits) {
      if (!loaderSkipped) {
        loaderSkipped = true;
        at += input.loaderSize;
        at = (at + kLoaderAlignment - 1) / kLoaderAlignment * kLoaderAlignment;
        continue;
      }
      ++check.blocks;
      return Failed(std::move(check), State::Damaged, at,
                    Shaped(info) ? "the blocks add up to more than the original file size"
                                 : "no block header where one belongs");
    }

    ++check.blocks;
    if (info.uncompressed > input.blockSize) {
      return Failed(std::move(check), State::Implausible, at, "a block larger than the block size");
    }
    if (check.blocks == 1 && info.uncompressed > kMaxFirstBlock) {
      return Failed(std::move(check), State::Implausible, at,
                    "a first block larger than ELF headers need");
    }
    if (!file.Fits(at + kBInfoSize, info.compressed)) {
      return Failed(std::move(check), State::Damaged, at, "a block runs past the end of the file");
    }
    const ByteView data(raw + kBInfoSize, info.compressed);
    if (buffer.size() < info.uncompressed) buffer.resize(info.uncompressed);
    const std::span<std::uint8_t> out(buffer.data(), info.uncompressed);
    if (info.compressed == info.uncompressed) {
      // Stored as it was: nothing to decode.
      if (check.blocks == 1) std::memcpy(out.data(), data.data(), data.size());
    } else {
      DecodeResult decoded = Decompress(info.method, data, out);
      if (decoded.status == DecodeStatus::Unsupported) {
        return Failed(std::move(check), State::NotChecked, at, std::move(decoded.reason));
      }
      if (decoded.status == DecodeStatus::Damaged) {
        return Failed(std::move(check), State::Damaged, at, std::move(decoded.reason));
      }
    }
    if (check.blocks == 1) check.firstBlock.assign(out.begin(), out.end());
    check.largestBlock = std::max(check.largestBlock, info.uncompressed);
    sum += info.uncompressed;
    at += kBInfoSize + info.compressed;
  }

  if (sum != input.fileSize) {
    // The failing place is the end of the walk, after the last block.
    check.state = State::Damaged;
    check.damagedAt = at;
    check.damagedBlock = check.blocks + 1;
    check.reason = "the blocks add up to " + std::to_string(sum) + " bytes, not the original " +
                   std::to_string(input.fileSize);
    return check;
  }
  check.state = State::Intact;
  return check;
}

}  // namespace kestrune
