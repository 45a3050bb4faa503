#pragma once

#include "kestrune/base/MessagePump.h"
#include "kestrune/base/RunState.h"

namespace kestrune {

// The pack header stage: pumps the window's messages, then finds and decodes
// the pack header into run.findings.packHeader (version 0 when none).
void ReadPackHeader(RunState& run, MessagePump& pump);

}  // namespace kestrune
