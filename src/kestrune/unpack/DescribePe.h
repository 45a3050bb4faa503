#pragma once

// What a packed Windows program's original is, read from its decoded stream
// by the rebuild's own parser, without rebuilding it: analysts read the
// original's sections, imports, exports, resources and TLS callbacks from
// every run that decompresses.

#include <cstdint>
#include <optional>
#include <string>

#include "kestrune/base/ByteView.h"
#include "kestrune/base/Findings.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"

namespace kestrune {

// From the stream as decoded and checked (not yet unfiltered). None, with
// `error` set, where the stream does not describe a program; the record and
// the text it holds never take more than `maxUnpacked` bytes.
std::optional<OriginalImage> DescribeOriginalPe(ByteView file, const ImageModel& image,
                                                const PackedPeStructure& packed, ByteView stream,
                                                std::uint64_t maxUnpacked, std::string& error);

}  // namespace kestrune
