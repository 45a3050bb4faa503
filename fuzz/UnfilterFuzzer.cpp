// Fuzz target of the inverse filters: byte 0 is the filter id, byte 1 the
// marker cto, bytes 2-5 the bias (little-endian), the rest the buffer. Checks:
// UnknownFilter exactly for the ids no ELF or PE packer applies, LeftAlone
// exactly outside the id's lengths, both (and id 0) leave the buffer as it
// was; the result does not depend on anything but the input; the x86 and ARM
// inverses never touch the last byte; and where the forward filter takes no
// choice (call trick, ARM, arm64) it gives the input back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Invariant.h"
#include "decode/Filters.h"
#include "kestrune/decode/FilterTable.h"
#include "kestrune/decode/Unfilter.h"

namespace {

using kestrune::fuzz::Require;

constexpr std::size_t kHeaderBytes = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrune::UnfilterStatus;
  if (size < kHeaderBytes) return 0;
  const std::uint8_t id = data[0], cto = data[1];
  const std::uint32_t bias = data[2] | (std::uint32_t{data[3]} << 8) |
                             (std::uint32_t{data[4]} << 16) | (std::uint32_t{data[5]} << 24);
  const std::vector<std::uint8_t> input(data + kHeaderBytes, data + size);
  std::vector<std::uint8_t> buffer = input;
  const UnfilterStatus status = kestrune::Unfilter(id, buffer, cto, bias);

  const kestrune::FilterRow* row = kestrune::FindFilterRow(id);
  Require(kestrune::IsKnownFilter(id) == (row != nullptr), "known exactly for the table's ids");
  Require(buffer.size() == input.size(), "the same length out");
  if (row == nullptr) {
    Require(status == (id == 0 ? UnfilterStatus::Done : UnfilterStatus::UnknownFilter),
            "unknown exactly for ids outside the table, but 0");
    Require(buffer == input, "an id outside the table changes nothing");
    return 0;
  }
  const bool inRange = input.size() >= row->minLength && input.size() <= row->maxLength;
  Require(status == (inRange ? UnfilterStatus::Done : UnfilterStatus::LeftAlone),
          "left alone exactly outside the lengths");
  if (status == UnfilterStatus::LeftAlone) {
    Require(buffer == input, "left alone changes nothing");
    return 0;
  }

  std::vector<std::uint8_t> again = input;
  kestrune::Unfilter(id, again, cto, bias);
  Require(again == buffer, "the same input gives the same output");

  const kestrune::FilterFamily family = row->family;
  if (family != kestrune::FilterFamily::PowerPc) {
    Require(buffer.back() == input.back(), "the last byte is never part of a restored field");
  }
  if (family == kestrune::FilterFamily::MarkedCallTrick ||
      family == kestrune::FilterFamily::CallTrick ||
      family == kestrune::FilterFamily::SwappedCallTrick) {
    Require(buffer.front() == input.front(), "the first byte is always an opcode");
  }
  if (family != kestrune::FilterFamily::MarkedCallTrick &&
      family != kestrune::FilterFamily::PowerPc) {
    kestrune::test::ForwardFilter(id, buffer, bias);
    Require(buffer == input, "the forward filter undoes the inverse");
  }
  return 0;
}
