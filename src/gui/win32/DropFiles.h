#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <optional>

namespace kestrune::win32 {

// The first path of a drop (list position 1); none when the drop carries no
// file list. The drop stays owned by the caller (DragFinish).
std::optional<std::filesystem::path> FirstDroppedPath(HDROP drop);

}  // namespace kestrune::win32
