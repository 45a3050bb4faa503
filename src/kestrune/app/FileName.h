#pragma once

#include <filesystem>
#include <string>

namespace kestrune {

// The file name shown after " Open file: ": the part of the path after its
// last separator, as UTF-8. The separator is the platform's own: "\" on
// Windows (where "/" stays an ordinary character), "/" elsewhere (where "\"
// is an ordinary character of a name).
std::string FileNameOf(const std::filesystem::path& path);

}  // namespace kestrune
