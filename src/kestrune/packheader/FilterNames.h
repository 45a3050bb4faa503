/*
 * Holds the sparse filter table as compile-time data, with checks that stop the build when its row
 * count or code order is broken.
 */
#pragma once

// Names of the pack header's filter code (header offset 28). A code without a
// row has no name; code 0 has one ("Null"). Several codes share a name.

#include "kestrune/packheader/CodeNameRow.h"

namespace kestrune {

// Gaps are deliberate for lookups: codes 15, 16 and 31 to 35, for instance, have no row and so
// yield an empty name. Codes 70 and 73 share one name, as do 128 to 135, so a name cannot be
// turned back into its code.
inline constexpr CodeNameRow kFilterNames[] = {
    {0, "Null"},
    {1, "ct16_e8"},
    {2, "ct16_e9"},
    {3, "ct16_e8e9"},
    {4, "ct16_e8_bswap_le"},
    {5, "ct16_e9_bswap_le"},
    {6, "ct16_e8e9_bswap_le"},
    {7, "ct16_e8_bswap_be"},
    {8, "ct16_e9_bswap_be"},
    {9, "ct16_e8e9_bswap_be"},
    {10, "sw16_e8"},
    {11, "sw16_e9"},
    {12, "sw16_e8e9"},
    {13, "ctsw16_e8_e9"},
    {14, "ctsw16_e9_e8"},
    {17, "ct32_e8"},
    {18, "ct32_e9"},
    {19, "ct32_e8e9"},
    {20, "ct32_e8_bswap_le"},
    {21, "ct32_e9_bswap_le"},
    {22, "ct32_e8e9_bswap_le"},
    {23, "ct32_e8_bswap_be"},
    {24, "ct32_e9_bswap_be"},
    {25, "ct32_e8e9_bswap_be"},
    {26, "sw32_e8"},
    {27, "sw32_e9"},
    {28, "sw32_e8e9"},
    {29, "ctsw32_e8_e9"},
    {30, "ctsw32_e9_e8"},
    {36, "cto32_e8_bswap_le"},
    {37, "cto32_e9_bswap_le"},
    {38, "cto32_e8e9_bswap_le"},
    {54, "ctoj32_e8e9_bswap_le"},
    {70, "ctok32_e8e9_bswap_le"},
    {73, "ctok32_e8e9_bswap_le"},
    {80, "ct24arm_le"},
    {81, "ct24arm_be"},
    {128, "ctojr32_e8e9_bswap_le"},
    {129, "ctojr32_e8e9_bswap_le"},
    {130, "ctojr32_e8e9_bswap_le"},
    {131, "ctojr32_e8e9_bswap_le"},
    {132, "ctojr32_e8e9_bswap_le"},
    {133, "ctojr32_e8e9_bswap_le"},
    {134, "ctojr32_e8e9_bswap_le"},
    {135, "ctojr32_e8e9_bswap_le"},
    {144, "sub8_1"},
    {145, "sub8_2"},
    {146, "sub8_3"},
    {147, "sub8_4"},
    {160, "sub16_1"},
    {161, "sub16_2"},
    {162, "sub16_3"},
    {163, "sub16_4"},
    {176, "sub32_1"},
    {177, "sub32_2"},
    {178, "sub32_3"},
    {179, "sub32_4"},
};
// Adding or removing a row means changing this count as well.
static_assert(std::size(kFilterNames) == 57);
// The order must be strict, so a repeated code fails the build; otherwise the later row would
// silently replace the earlier one when the table is spread by code.
static_assert(CodesAscending(kFilterNames));

}  // namespace kestrune
