#include "kestrune/app/HeadlessWindow.h"

#include <ctime>

namespace kestrune {

std::string LocalTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant forms: workers of a batch stamp their lines at the same time.
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%X", &local);
  return std::string(text, length);
}

}  // namespace kestrune
