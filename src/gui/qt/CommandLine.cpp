#include "CommandLine.h"

namespace kestrune::gui {

std::filesystem::path::string_type ArgumentText(int argc, const char* const* argv) {
  std::filesystem::path::string_type text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(' ');
    text.append(argv[i]);
  }
  return text;
}

}  // namespace kestrune::gui
