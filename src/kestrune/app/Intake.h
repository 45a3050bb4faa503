#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "kestrune/app/Engine.h"

namespace kestrune {

// True only for an existing regular file (a folder, device, FIFO, missing or
// malformed path give false).
bool FileExists(const std::filesystem::path& path);

// The window's ways in for a file, shared by every desktop front end.
// A file that arrives while a run is in progress (the run pumps messages, so
// a drop can) never starts a second run inside the first: the latest such
// file is queued and analysed when the current run has finished.
class Intake {
 public:
  explicit Intake(Engine& engine) : engine_(engine) {}

  // The window becomes active. Only the first activation takes the command
  // line: every double quote is removed (nothing else changes) and the rest is
  // analysed when it names an existing file.
  void Activated(const std::filesystem::path::string_type& argumentText);

  // Files dropped on the window or either box: the first one only.
  void Dropped(const std::vector<std::filesystem::path>& paths);

  // The window is closing: a file waiting for the current run is forgotten
  // and nothing more is taken in.
  void Stop();

  const std::optional<std::filesystem::path>& queued() const { return queued_; }

 private:
  void Analyse(const std::filesystem::path& path);

  Engine& engine_;
  bool activated_ = false;
  bool stopped_ = false;
  std::optional<std::filesystem::path> queued_;
};

}  // namespace kestrune
