/*
 * Keeps one status line on standard error. Update draws it and remembers its width, and Clear uses
 * that width to blank it; a width of zero means that nothing is on show, which also lets the next
 * Update draw without waiting.
 */
#include "Progress.h"

#include <cstdio>

#include "kestrune/app/FileName.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kestrune::cli {
namespace {

std::size_t TerminalWidth() {
#ifndef _WIN32
  // Asked anew for each drawing, so a resized window is noticed; 80 columns serve when no width is
  // reported.
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

std::string Bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  }
  return text;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream));
#else
  return isatty(fileno(stream));
#endif
}

// An unknown total counts as two, so the line is shown; a known total of 0 or 1 turns it off.
Progress::Progress(bool enabled, std::optional<std::size_t> total)
    : enabled_(enabled && total.value_or(2) > 1),
      total_(total),
      start_(std::chrono::steady_clock::now()) {}

void Progress::Update(const Batch::Progress& now) {
  if (!enabled_) return;
  const auto time = std::chrono::steady_clock::now();
  // A line cleared for other output comes back at once.
  if (shownWidth_ != 0 && time - lastDrawn_ < std::chrono::milliseconds(250)) return;
  lastDrawn_ = time;
  const double seconds = std::chrono::duration<double>(time - start_).count();
  const auto whole = static_cast<long>(seconds);
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? now.delivered / seconds : 0.0);
  char elapsed[32];
  // Minutes are not carried into hours: 3725 seconds show as 62:05.
  std::snprintf(elapsed, sizeof elapsed, "%ld:%02ld", whole / 60, whole % 60);
  std::string line = std::to_string(now.delivered);
  if (total_) line += "/" + std::to_string(*total_);
  line += " files, " + Bytes(now.bytes) + ", " + rate + " files/s, " + elapsed + ", " +
          FileNameOf(now.current);
  // One column stays free, as filling the last one can wrap the line, and "\r" would then return
  // to the wrong row.
  const std::size_t width = TerminalWidth() - 1;
  if (line.size() > width) line.resize(width);
  Clear();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shownWidth_ = line.size();
}

void Progress::Clear() {
  if (!enabled_ || shownWidth_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth_), "");
  std::fflush(stderr);
  shownWidth_ = 0;
}

}  // namespace kestrune::cli
