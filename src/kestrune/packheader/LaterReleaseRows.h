#pragma once

// Releases of the packer after those of the built-in release table, by the
// version text a packed file spells and the release date. They name a
// release's date for data consumers only; the report's " Loader version: "
// line keeps to the built-in table. A new release is one more row.

#include <iterator>

#include "kestrune/packheader/ReleaseTableRows.h"

namespace kestrune {

// clang-format off
inline constexpr ReleaseRow kLaterReleaseRows[] = {
    {"3.02", "16 Dec 2007"},
    {"3.03", "27 Apr 2008"},
    {"3.04", "27 Sep 2009"},
    {"3.05", "27 Apr 2010"},
    {"3.06", "04 Sep 2010"},
    {"3.07", "08 Sep 2010"},
    {"3.08", "12 Dec 2011"},
    {"3.09", "18 Feb 2013"},
    {"3.91", "30 Sep 2013"},
    {"3.92", "11 Dec 2016"},
    {"3.93", "29 Jan 2017"},
    {"3.94", "12 May 2017"},
    {"3.95", "26 Aug 2018"},
    {"3.96", "23 Jan 2020"},
    {"4.00", "28 Oct 2022"},
    {"4.01", "16 Nov 2022"},
    {"4.02", "30 Jan 2023"},
    {"4.10", "08 Aug 2023"},
    {"4.20", "26 Oct 2023"},
    {"4.21", "01 Nov 2023"},
    {"4.22", "03 Jan 2024"},
    {"4.23", "27 Mar 2024"},
    {"4.24", "09 May 2024"},
};
// clang-format on

}  // namespace kestrune
