/*
 * Holds the built-in releases as constant pairs of version text and date, which BuildReleaseTable
 * copies into the run-time table. The row type also serves the list of later releases.
 */
#pragma once

// The UPX releases known by the version text a packed file spells and the
// release date. Order is the lookup order and is kept as published, not
// sorted: the first row whose version equals the text names the release.

#include <iterator>
#include <string_view>

namespace kestrune {

// Both views point at string literals, which live as long as the program, so a date may be handed
// out as a view without copying it.
struct ReleaseRow {
  std::string_view version;
  std::string_view date;
};

// The order rules out a binary search: "1.11" stands after "1.25", and "0.76" after "2.00".
// Versions are four or six characters long, the two lengths FindLoaderVersion cuts from a file. A
// date may carry a remark, which then shows in the loader version line as well. A row added here
// changes that line: without one, "3.02" is marked "New version" and "1.99" "Modified version";
// with one, the date appears instead.
inline constexpr ReleaseRow kReleaseRows[] = {
    {"0.05", "26 May 1998"},
    {"0.20", "05 Jul 1998"},
    {"0.30", "27 Jul 1998"},
    {"0.40", "05 Oct 1998"},
    {"0.50", "03 Jan 1999"},
    {"0.51", "14 Jan 1999"},
    {"0.60", "06 Mar 1999"},
    {"0.61", "08 Mar 1999"},
    {"0.62", "16 Mar 1999"},
    {"0.70", "30 Mar 1999"},
    {"0.71", "19 Apr 1999"},
    {"0.72", "12 May 1999"},
    {"0.80", "03 Aug 1999"},
    {"0.81", "04 Aug 1999"},
    {"0.82", "16 Aug 1999"},
    {"0.83", "17 Sep 1999"},
    {"0.84", "04 Oct 1999"},
    {"0.90", "10 Nov 1999"},
    {"0.91", "13 Nov 1999"},
    {"0.92", "14 Nov 1999"},
    {"0.93", "22 Nov 1999"},
    {"0.94", "06 Dec 1999"},
    {"0.99", "25 Feb 2000"},
    {"1.00", "26 Mar 2000"},
    {"1.01", "09 Apr 2000"},
    {"1.02", "13 Sep 2000"},
    {"1.03", "30 Nov 2000"},
    {"1.04", "19 Dec 2000"},
    {"1.05", "24 Jan 2001"},
    {"1.06", "27 Jan 2001"},
    {"1.07", "20 Feb 2001"},
    {"1.08", "30 Apr 2001"},
    {"1.20", "23 May 2001"},
    {"1.21", "01 Jun 2002"},
    {"1.22", "27 Jun 2002"},
    {"1.23", "05 Sep 2002"},
    {"1.24", "07 Nov 2002"},
    {"1.25", "29 Jun 2004"},
    {"1.11", "20 Dec 2000"},
    {"1.90", "11 Nov 2002"},
    {"1.91", "30 Jun 2004"},
    {"1.92", "20 Jul 2004"},
    {"1.93", "07 Feb 2005"},
    {"1.94", "11 Mar 2006"},
    {"1.95", "09 Apr 2006"},
    {"1.96", "13 Apr 2006"},
    {"2.00", "27 Apr 2006"},
    {"0.76", "30 Jun 1999 Not public alpha release"},
    {"0.76.2", "12 Jul 1999 Not public alpha release"},
    {"0.76.3", "23 Jul 1999 Not public alpha release"},
    {"0.99.1", "29 Feb 2000"},
    {"0.99.2", "02 Mar 2000"},
    {"0.99.3", "07 Mar 2000"},
    {"0.89.6", "28 Oct 1999 Not public alpha release"},
    {"2.01", "06 Jun 2006"},
    {"2.02", "13 Aug 2006"},
    {"2.90", "08 Oct 2006"},
    {"2.91", "29 Nov 2006"},
    {"2.92", "23 Jan 2007"},
    {"2.03", "07 Nov 2006"},
    {"2.93", "08 Mar 2007"},
    {"3.00", "27 Apr 2007"},
    {"3.01", "31 Jul 2007"},
};
// Counts the rows at compile time, so a row lost or added by accident stops the build.
static_assert(std::size(kReleaseRows) == 63);

}  // namespace kestrune
