#include <span>
#include <vector>

#include "kestrune/decode/CheckPackedData.h"
#include "kestrune/decode/Decompress.h"

namespace kestrune {

PackedDataCheck CheckPePackedData(ByteView file, const PePackedInput& input) {
  using State = PackedDataCheck::State;
  PackedDataCheck check;
  if (!IsKnownMethod(input.method)) {
    check.reason = "unknown method " + std::to_string(input.method);
    return check;
  }
  check.damagedAt = input.streamOffset;
  check.damagedBlock = 1;
  if (input.uncompressedSize > input.maxUnpacked) {
    check.state = State::Implausible;
    check.reason = "the unpacked size exceeds the unpacking limit";
    return check;
  }
  if (input.compressedSize == 0 || input.uncompressedSize == 0) {
    check.state = State::Implausible;
    check.reason = "an empty stream";
    return check;
  }
  check.blocks = 1;
  if (!file.Fits(input.streamOffset, input.compressedSize)) {
    check.state = State::Damaged;
    check.reason = "the stream runs past the end of the file";
    return check;
  }
  std::vector<std::uint8_t> out(input.uncompressedSize);
  DecodeResult decoded = Decompress(
      input.method, ByteView(file.data() + input.streamOffset, input.compressedSize), out);
  switch (decoded.status) {
    case DecodeStatus::Ok:
      check.state = State::Intact;
      check.damagedAt = 0;
      check.damagedBlock = 0;
      return check;
    case DecodeStatus::Damaged:
      check.state = State::Damaged;
      break;
    case DecodeStatus::Unsupported:
      check.state = State::NotChecked;
      break;
  }
  check.reason = std::move(decoded.reason);
  return check;
}

}  // namespace kestrune
