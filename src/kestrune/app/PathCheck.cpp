#include "kestrune/app/PathCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kestrune {
namespace {

std::FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::optional<PathProblem> CheckPath(const std::filesystem::path& path) {
  using Kind = PathProblem::Kind;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      break;
    case std::filesystem::file_type::not_found:
      return PathProblem{Kind::NotFound, "No such file or directory"};
    case std::filesystem::file_type::directory:
      return PathProblem{Kind::IsDirectory, "Is a directory"};
    case std::filesystem::file_type::none:
      if (error == std::errc::permission_denied) {
        return PathProblem{Kind::PermissionDenied, "Permission denied"};
      }
      return PathProblem{Kind::Other, error ? error.message() : "cannot be examined"};
    default:
      return PathProblem{Kind::NotRegular, "not a regular file"};
  }
  // Readable: an unreadable file is a path that cannot be analysed, told
  // before its report starts, as other tools tell it.
  errno = 0;
  if (std::FILE* file = OpenForReading(path)) {
    std::fclose(file);
    return std::nullopt;
  }
  if (errno == EACCES || errno == EPERM)
    return PathProblem{Kind::PermissionDenied, "Permission denied"};
  return PathProblem{Kind::Other, errno ? std::strerror(errno) : "cannot be opened"};
}

}  // namespace kestrune
