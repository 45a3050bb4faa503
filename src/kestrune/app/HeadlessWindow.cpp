#include "kestrune/app/HeadlessWindow.h"

#include <ctime>

namespace kestrune {

std::string LocalTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* converted = std::localtime(&now)) local = *converted;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%X", &local);
  return std::string(text, length);
}

}  // namespace kestrune
