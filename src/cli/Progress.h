#pragma once

// The progress line on standard error while a batch runs: redrawn in place,
// at most a few times a second, and cleared before any other output.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "kestrune/app/Batch.h"

namespace kestrune::cli {

class Progress {
 public:
  // Shown only when `enabled` (standard error is a terminal, not quiet).
  Progress(bool enabled, std::optional<std::size_t> total);

  // Redraws the line, unless it is on show and was drawn less than a quarter
  // second ago.
  void Update(const Batch::Progress& now);
  // Removes the line, so that other output starts at the line's beginning.
  void Clear();

 private:
  bool enabled_;
  std::optional<std::size_t> total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_{};
  std::size_t shownWidth_ = 0;
};

// Whether the stream (standard error, standard output) is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace kestrune::cli
