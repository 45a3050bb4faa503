/*
 * Decides whether a packed ELF file's blocks still decode to what the file claims, and can rebuild
 * the original on the way. Blocks are decoded in file order, because the first one holds the ELF
 * headers from which the places of the others are worked out, and because the checksums chain from
 * block to block. Size limits are tested before memory is sized by them. The totals and checksums
 * come last, once all walked blocks have decoded, and the first failure ends the check.
 */
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "kestrune/decode/Adler32.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"
#include "kestrune/decode/Unfilter.h"

namespace kestrune {
namespace {

using State = PackedData::State;

// Sets only the verdict fields, so the block count, first block and placement gathered so far
// still reach the caller. Block 0 means that no single block is to blame.
PackedDataCheck& Failed(PackedDataCheck& check, State state, std::uint64_t at, std::size_t block,
                        std::string reason) {
  check.state = state;
  check.damagedAt = at;
  check.damagedBlock = block;
  check.reason = std::move(reason);
  return check;
}

std::string HexByte(std::uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[value >> 4], kDigits[value & 0xF]};
}

// The packer's checksum chains over the blocks in file order. Beside the true
// c_adler, the one releases 4.1 to 4.2.3 write: a stored block after the first
// of its stretch restarts from the value the stretch began with.
class Chains {
 public:
  void Add(ByteView stored, ByteView decoded, bool isStored, std::optional<std::uint32_t> extent) {
    u_ = Adler32(u_, decoded);
    c_ = Adler32(c_, stored);
    // A block without an extent always counts as the first of its stretch, so with no placement at
    // all faulty_ stays equal to c_.
    if (!extent || extent != extent_) {
      extent_ = extent;
      // Must be saved before faulty_ takes in this block, as later stored blocks restart from it.
      extentStart_ = faulty_;
      faulty_ = Adler32(faulty_, stored);
    } else {
      // If a stretch begins at value S with block A and then stored block B, this gives Adler32(S,
      // B), and A drops out of the sum.
      faulty_ = Adler32(isStored ? extentStart_ : faulty_, stored);
    }
  }

  PackedData::Checksums Result(const PackHeaderFields& header, bool faultPossible) const {
    PackedData::Checksums sums;
    sums.uAdler = u_;
    sums.cAdler = c_;
    sums.uAdlerStored = header.uncompressedAdler;
    sums.cAdlerStored = header.compressedAdler;
    // The faulty sum counts only when the true one fails, so a correct file is never marked.
    sums.packerFault = faultPossible && c_ != sums.cAdlerStored && faulty_ == sums.cAdlerStored;
    return sums;
  }

 private:
  std::uint32_t u_ = kAdler32Start;
  std::uint32_t c_ = kAdler32Start;
  std::uint32_t faulty_ = kAdler32Start;
  std::uint32_t extentStart_ = kAdler32Start;
  std::optional<std::uint32_t> extent_;
};

}  // namespace

// Expects sums that failed Match(): the last message is also what matching sums would get.
std::string ChecksumsReason(const PackedData::Checksums& sums) {
  const bool u = sums.uAdler != sums.uAdlerStored;
  const bool c = sums.cAdler != sums.cAdlerStored && !sums.packerFault;
  if (u && c) return "checksums of the packed and the unpacked data differ from the pack header's";
  if (u) return "checksum of the unpacked data differs from the pack header's";
  return "checksum of the packed data differs from the pack header's";
}

// When `original` is given, it is filled only if the first block yields a placement, and after a
// failure it may hold just the blocks decoded so far.
PackedDataCheck CheckElfPackedData(ByteView file, const PackedElfStructure& packed,
                                   std::uint64_t maxUnpacked, std::vector<std::uint8_t>* original) {
  PackedDataCheck check;
  const std::uint64_t size = packed.OriginalSize();
  if (size == 0) {
    check.reason = "no original file size";
    return check;
  }
  if (size > maxUnpacked) {
    return Failed(check, State::Implausible, packed.layout.firstBInfo, 0,
                  "the original file size exceeds the unpacking limit");
  }
  // A changed p_blocksize bounds nothing: the whole original file does.
  const std::uint32_t blockSize = packed.layout.blockSize;
  // For an original of 300000 bytes, a block size of 100000 is the limit, while 0 or 400000 gives
  // 300000.
  const std::uint64_t blockLimit = blockSize != 0 && blockSize <= size ? blockSize : size;

  // One buffer, grown to the largest block met, unless the blocks go to
  // their places in the original.
  std::vector<std::uint8_t> buffer;
  Chains chains;
  std::uint64_t decoded = 0;
  for (std::size_t i = 0; i < packed.blocks.size(); ++i) {
    const PackedBlock& block = packed.blocks[i];
    check.blocks = i + 1;
    if (block.uncompressed > blockLimit) {
      return Failed(check, State::Implausible, block.offset, i + 1,
                    "a block larger than the block size");
    }
    if (i == 0 && block.uncompressed > kMaxFirstBlock && packed.kind != ElfPackKind::Execve) {
      return Failed(check, State::Implausible, block.offset, 1,
                    "a first block larger than ELF headers need");
    }
    decoded += block.uncompressed;
    if (decoded > maxUnpacked) {
      return Failed(check, State::Implausible, block.offset, i + 1,
                    "the blocks exceed the unpacking limit");
    }
    std::span<std::uint8_t> out;
    // The first block always takes the other branch, since its own content decides the placement.
    if (original && !original->empty() && check.placement) {
      out = std::span<std::uint8_t>(*original).subspan(check.placement->blocks[i].offset,
                                                       block.uncompressed);
    } else {
      if (buffer.size() < block.uncompressed) buffer.resize(block.uncompressed);
      out = std::span<std::uint8_t>(buffer.data(), block.uncompressed);
    }
    const ByteView stored(file.data() + block.DataOffset(), block.compressed);
    if (block.Stored()) {
      std::memcpy(out.data(), stored.data(), stored.size());
    } else {
      DecodeResult result = Decompress(block.method, stored, out);
      if (result.status != DecodeStatus::Ok) {
        // A decoder failure other than damage does not condemn the data, so it is reported as not
        // checked.
        return Failed(check,
                      result.status == DecodeStatus::Damaged ? State::Damaged : State::NotChecked,
                      block.offset, i + 1, std::move(result.reason));
      }
      // Runs in place on the decompressed bytes; stored blocks skip it.
      if (Unfilter(block.filter, out, block.cto, 0) == UnfilterStatus::UnknownFilter) {
        return Failed(check, State::Damaged, block.offset, i + 1,
                      "an unknown filter " + HexByte(block.filter));
      }
    }
    // Has to happen before the next block is decoded and before chains.Add, which both use the
    // placement.
    if (i == 0) {
      check.firstBlock.assign(out.begin(), out.end());
      if (const auto headers = ReadElfHeader(ByteView(std::string_view(check.firstBlock)))) {
        check.placement = PlaceElfBlocks(packed, *headers, check.placementProblem);
      } else {
        check.placementProblem = "the first block holds no ELF header";
      }
      if (original && check.placement) {
        // Zeros remain wherever no block lands. The ranges in placement->copies are not copied
        // here.
        original->assign(check.placement->size, 0);
        std::memcpy(original->data(), check.firstBlock.data(), check.firstBlock.size());
      }
    }
    chains.Add(stored, ByteView(out.data(), out.size()), block.Stored(),
               check.placement ? std::optional(check.placement->blocks[i].extent) : std::nullopt);
    check.largestBlock = std::max(check.largestBlock, block.uncompressed);
  }

  // Reported only after the blocks that were walked have decoded, so damage in an earlier block is
  // named first.
  if (packed.walkFailure) {
    const WalkFailure& f = *packed.walkFailure;
    check.blocks = f.block;
    return Failed(check, State::Damaged, f.offset, f.block, f.reason);
  }
  // A library keeps some of its bytes outside the blocks: what the
  // placement copies from the packed file as they are.
  std::uint64_t packedBytes = size;
  // With an original of 5000 bytes and 1000 of them copied in clear, the blocks must add up to
  // 4000.
  if (check.placement) {
    for (const ClearCopy& copy : check.placement->copies) packedBytes -= copy.size;
  }
  // Without a placement, a library's bytes outside the blocks are unknown, so its total cannot be
  // judged.
  const bool sizeKnown = packed.kind != ElfPackKind::SharedLibrary || check.placement;
  if (sizeKnown && packed.blocksTotal != packedBytes) {
    return Failed(check, State::Damaged, packed.layout.endMarker.value_or(0), check.blocks + 1,
                  "the blocks add up to " + std::to_string(packed.blocksTotal) +
                      " bytes, not the original " + std::to_string(packedBytes));
  }
  constexpr std::uint8_t kFaultyReleases = 14;  // the pack header version of 4.x
  // The placement is required because the extents that set the faulty sum apart come from it.
  check.checksums = chains.Result(packed.packHeader, packed.packHeader.version >= kFaultyReleases &&
                                                         check.placement.has_value());
  if (!check.checksums->Match()) {
    // A chained sum cannot tell which block is wrong, hence offset and block 0.
    return Failed(check, State::Damaged, 0, 0, ChecksumsReason(*check.checksums));
  }
  check.state = State::Intact;
  return check;
}

}  // namespace kestrune
