#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune {

// The file name shown after " Open file: ": the part of the path after its
// last separator, as UTF-8. The separator is the platform's own: "\" on
// Windows (where "/" stays an ordinary character), "/" elsewhere (where "\"
// is an ordinary character of a name).
std::string FileNameOf(const std::filesystem::path& path);

// A name as the report shows it: control characters become ".", so that a
// name cannot break the report's lines.
std::string ShownFileName(std::string_view name);

}  // namespace kestrune
