#include "kestrune/app/Intake.h"

#include <algorithm>
#include <system_error>

namespace kestrune {

bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void Intake::Activated(const std::filesystem::path::string_type& argumentText) {
  if (activated_) return;
  activated_ = true;
  if (argumentText.empty()) return;
  std::filesystem::path::string_type unquoted = argumentText;
  std::erase(unquoted, static_cast<std::filesystem::path::value_type>('"'));
  const std::filesystem::path path(unquoted);
  if (FileExists(path)) Analyse(path);
}

void Intake::Dropped(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty() || !FileExists(paths.front())) return;
  Analyse(paths.front());
}

void Intake::Stop() {
  stopped_ = true;
  queued_.reset();
}

void Intake::Analyse(const std::filesystem::path& path) {
  if (stopped_) return;
  if (engine_.running) {
    queued_ = path;
    return;
  }
  loadf(engine_, path);
  while (queued_ && !stopped_) {
    const std::filesystem::path next = *queued_;
    queued_.reset();
    if (FileExists(next)) loadf(engine_, next);
  }
}

}  // namespace kestrune
