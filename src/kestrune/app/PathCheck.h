#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {

// Why a path cannot be analysed: it names no regular file that can be read.
struct PathProblem {
  enum class Kind { NotFound, IsDirectory, NotRegular, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string reason;  // as a user reads it: "No such file or directory", ...
};

// None when the path names a regular file (symbolic links followed) that can
// be opened for reading; else why not.
std::optional<PathProblem> CheckPath(const std::filesystem::path& path);

}  // namespace kestrune
