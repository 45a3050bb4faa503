#pragma once

#include <filesystem>

namespace kestrune::gui {

// The command line's argument text: every argument after the program's name,
// joined with single blanks, as the process received them.
std::filesystem::path::string_type ArgumentText(int argc, const char* const* argv);

}  // namespace kestrune::gui
