#pragma once

namespace kestrune {

// Lets the window process its pending messages at the fixed points of a run,
// so that it repaints during long searches. The stages call it; the window
// system implements it.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void PumpMessages() = 0;
};

}  // namespace kestrune
