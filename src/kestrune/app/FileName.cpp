#include "kestrune/app/FileName.h"

namespace kestrune {

std::string FileNameOf(const std::filesystem::path& path) {
  const auto& native = path.native();
  const auto last = native.rfind(std::filesystem::path::preferred_separator);
  const auto name = last == native.npos ? native : native.substr(last + 1);
  const std::u8string utf8 = std::filesystem::path(name).u8string();
  return ShownFileName(std::string(utf8.begin(), utf8.end()));
}

std::string ShownFileName(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  }
  return text;
}

}  // namespace kestrune
