#pragma once

// Names of the pack header's compression method code (header offset 6). A
// code without a row has no name.

#include "kestrune/packheader/CodeNameRow.h"

namespace kestrune {

inline constexpr CodeNameRow kMethodNames[] = {
    {2, "NRV2B_LE32"}, {3, "NRV2B_8"},    {4, "NRV2B_LE16"}, {5, "NRV2D_LE32"},  {6, "NRV2D_8"},
    {7, "NRV2D_LE16"}, {8, "NRV2E_LE32"}, {9, "NRV2E_8"},    {10, "NRV2E_LE16"}, {11, "CL1B_LE32"},
    {12, "CL1B_8"},    {13, "CL1B_LE16"}, {14, "LZMA"},      {15, "DEFLATE"},
};
static_assert(std::size(kMethodNames) == 14);
static_assert(CodesAscending(kMethodNames));

}  // namespace kestrune
