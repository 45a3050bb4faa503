/*
 * Checks a PE's single compressed stream in stages: method, claimed sizes and file bounds first,
 * then decoding, then Adler-32 over both forms. The first stage that fails sets the reason and
 * returns. The caller's vector keeps the decoded bytes even when the checksums differ.
 */
#include "kestrune/decode/Adler32.h"
#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {

PackedDataCheck CheckPePackedData(ByteView file, const PackedPeStructure& packed,
                                  std::uint64_t maxUnpacked, std::vector<std::uint8_t>& stream) {
  using State = PackedDataCheck::State;
  PackedDataCheck check;
  const PackHeaderFields& header = packed.packHeader;
  if (!IsKnownMethod(header.method)) {
    check.reason = "unknown method " + std::to_string(header.method);
    return check;
  }
  // Without a located stream, the data is taken to begin right behind the pack header.
  const std::uint64_t at = packed.stream.value_or(header.offset + kPackHeaderSize);
  // Set ahead of the checks below so that their failures carry the position; both fields are
  // zeroed once decoding succeeds.
  check.damagedAt = at;
  check.damagedBlock = 1;
  // Has to precede stream.assign, which allocates the claimed size. A size equal to the limit
  // passes.
  if (header.uncompressedSize > maxUnpacked) {
    check.state = State::Implausible;
    check.reason = "the unpacked size exceeds the unpacking limit";
    return check;
  }
  if (header.compressedSize == 0 || header.uncompressedSize == 0) {
    check.state = State::Implausible;
    check.reason = "an empty stream";
    return check;
  }
  check.blocks = 1;
  if (!file.Fits(at, header.compressedSize)) {
    check.state = State::Damaged;
    check.reason = "the stream runs past the end of the file";
    return check;
  }
  const ByteView compressed(file.data() + at, header.compressedSize);
  stream.assign(header.uncompressedSize, 0);
  DecodeResult decoded = Decompress(header.method, compressed, stream);
  if (decoded.status != DecodeStatus::Ok) {
    // Only Damaged condemns the data; another failure, such as Unsupported, leaves it unjudged.
    check.state = decoded.status == DecodeStatus::Damaged ? State::Damaged : State::NotChecked;
    check.reason = std::move(decoded.reason);
    // Drops partial output, so a failed decode hands the caller no bytes.
    stream.clear();
    return check;
  }
  // Both over the stream as stored and as decoded, before any unfiltering.
  PackedData::Checksums sums;
  sums.cAdler = Adler32(kAdler32Start, compressed);
  sums.uAdler = Adler32(kAdler32Start, ByteView(stream.data(), stream.size()));
  sums.cAdlerStored = header.compressedAdler;
  sums.uAdlerStored = header.uncompressedAdler;
  check.checksums = sums;
  check.damagedAt = 0;
  check.damagedBlock = 0;
  if (!sums.Match()) {
    check.state = State::Damaged;
    check.reason = ChecksumsReason(sums);
    return check;
  }
  check.state = State::Intact;
  return check;
}

}  // namespace kestrune
