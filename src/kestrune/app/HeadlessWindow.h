#pragma once

#include <functional>
#include <string>
#include <utility>

#include "kestrune/app/Engine.h"
#include "kestrune/app/WindowSystem.h"

namespace kestrune {

// The time of day in the user's locale format (strftime's %X).
std::string LocalTimeOfDay();

// A window without a screen, for the command line and the tests: it keeps
// the two boxes' texts and TXT1's shown state. Nobody sees it, so TXT1 gets
// the log at the run's pumps and at its end, not at every write. The clock is replaceable so
// tests run with a fixed one; each pump calls an optional hook.
class HeadlessWindow : public WindowSystem {
 public:
  explicit HeadlessWindow(std::function<std::string()> clock = LocalTimeOfDay)
      : clock_(std::move(clock)) {}

  void SetTxt1Text(const std::string& text) override { txt1Text = text; }
  void SetText19Text(const std::string& text) override { text19Text = text; }
  void ShowTxt1(bool shown) override { txt1Shown = shown; }
  void PumpMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  std::string TimeOfDay() override { return clock_(); }
  bool ShowsLogLive() const override { return false; }

  std::string txt1Text{kInitialBoxText};
  std::string text19Text{kInitialBoxText};
  bool txt1Shown = true;
  int pumps = 0;
  std::function<void()> onPump;

 private:
  std::function<std::string()> clock_;
};

}  // namespace kestrune
