#pragma once

#include <string_view>

namespace kestrune::win32 {

// The argument text of a process command line (as GetCommandLineW gives it):
// everything after the program's own name and the blanks that follow it.
// The name ends at its closing double quote when it starts with one, else at
// the first blank, as Windows itself splits it. Nothing else is changed.
std::wstring_view ArgumentText(std::wstring_view commandLine);

}  // namespace kestrune::win32
