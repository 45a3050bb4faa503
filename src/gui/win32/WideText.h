#pragma once

#include <string>
#include <string_view>

namespace kestrune::win32 {

// The engine speaks UTF-8, the window system UTF-16.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace kestrune::win32
