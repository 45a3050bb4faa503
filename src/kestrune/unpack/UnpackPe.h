#pragma once

// The rebuild of a packed Windows program (PE32, PE32+; EXE or DLL) from its
// decoded stream, byte for byte as the packer's release 4.2.3 unpacks it:
// the code range unfiltered, the imports, relocations, exports and resources
// rebuilt where the packer moved or zeroed them, and the file written from
// the stored header and section table, with the packed file's DOS header and
// overlay. Sections are taken by position, never by name, and no pack header
// field is used that the checksums and the exact decode did not confirm.

#include <cstdint>
#include <vector>

#include "kestrune/base/ByteView.h"
#include "kestrune/pe/basPE32Subs.h"
#include "kestrune/structure/PackedStructure.h"
#include "kestrune/unpack/Unpack.h"

namespace kestrune {

// `stream` is the decoded stream, whole and checked; it is rebuilt in place
// into the original's image and then written out once: the memory used is
// the input, the stream and the output, which may not exceed `maxUnpacked`.
UnpackResult UnpackPe(ByteView file, const ImageModel& image, const PackedPeStructure& packed,
                      std::vector<std::uint8_t>&& stream, std::uint64_t maxUnpacked);

}  // namespace kestrune
