#pragma once

// Undoing the packer's branch filters (call trick, marked call trick, ARM,
// arm64, PowerPC) on a decoded buffer, as the packer's own unpacker does.

#include <cstdint>
#include <span>

namespace kestrune {

enum class UnfilterStatus { Done, LeftAlone, UnknownFilter };

// Whether an ELF or PE packer applies this filter id (0 = none is not a filter).
bool IsKnownFilter(std::uint8_t id);

// Undoes filter `id` over `buffer` in place with marker byte `cto` and position bias `bias`
// (0 for ELF; BaseOfCode - rvamin for PE). Done when the inverse ran; LeftAlone when the buffer's
// length is outside the filter's range (the packer then left it unfiltered too; the buffer is
// untouched); UnknownFilter (buffer untouched) for an id not in the table. id 0 gives Done and
// changes nothing. Linear in the buffer's length, never reads or writes outside it.
UnfilterStatus Unfilter(std::uint8_t id, std::span<std::uint8_t> buffer, std::uint8_t cto,
                        std::uint32_t bias);

}  // namespace kestrune
