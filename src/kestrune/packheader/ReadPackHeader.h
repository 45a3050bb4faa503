#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "kestrune/base/MessagePump.h"
#include "kestrune/base/RunState.h"

namespace kestrune {

// The pack header search alone, over the whole file: where the magic of the
// pack header the stage reads stands, or none.
std::optional<std::size_t> LocateStagePackHeader(std::string_view fileText);

// The pack header stage: pumps the window's messages, then finds (or takes
// `located`, the search made ahead) and decodes the pack header into
// run.findings.packHeader (version 0 when none).
void ReadPackHeader(RunState& run, MessagePump& pump,
                    const std::optional<std::size_t>* located = nullptr);

}  // namespace kestrune
