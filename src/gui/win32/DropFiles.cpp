#include "DropFiles.h"

#include <string>

namespace kestrune::win32 {

std::optional<std::filesystem::path> FirstDroppedPath(HDROP drop) {
  if (drop == nullptr || DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return std::nullopt;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring path(length + 1, L'\0');
  const UINT copied = DragQueryFileW(drop, 0, path.data(), length + 1);
  path.resize(copied);
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace kestrune::win32
