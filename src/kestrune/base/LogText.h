#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Bytes taken from the analysed file (section names, version texts) become
// report text here: printable ASCII stays, other bytes are read as Latin-1 and
// written as UTF-8, and control characters show as "." so that no file can
// forge report lines or reach the analyst's terminal.
std::string LogTextFromFileBytes(std::string_view bytes);

// File bytes as two uppercase hexadecimal digits each, separated by blanks
// ("4F 50 53 21").
std::string HexBytesText(std::string_view bytes);

}  // namespace kestrune
