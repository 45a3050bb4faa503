#pragma once

#include <string>

#include "kestrune/base/MessagePump.h"

namespace kestrune {

// Everything the engine needs from the window it reports into: the two text
// boxes, the message pump and the clock. The Qt and Win32 windows implement
// it; HeadlessWindow serves the command line and the tests.
// Texts are UTF-8 with "\r\n" line breaks. PumpMessages processes pending
// window messages (repaint, input); it may deliver a drop, and the window must
// not start a second run from inside it.
class WindowSystem : public MessagePump {
 public:
  virtual void SetTxt1Text(const std::string& text) = 0;
  virtual void SetText19Text(const std::string& text) = 0;
  virtual void ShowTxt1(bool shown) = 0;
  // Time of day in the user's format; prefixes every report line.
  virtual std::string TimeOfDay() = 0;
  // Whether TXT1 is on a screen, so that every write to the log must show at
  // once. A window nobody sees gets the log at the run's pumps and its end.
  virtual bool ShowsLogLive() const { return true; }
};

}  // namespace kestrune
