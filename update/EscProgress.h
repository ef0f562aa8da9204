#pragma once
// The progress bar during an ESC update: a percentage after every frame or
// record the ESC acknowledged. The closing text is TEXT_LOADED.

#include "link/WindowPort.h"
#include "update/UpdateOutcome.h"

#include <cstdint>
#include <string>

namespace quarn {

// Moves the bar to `percent` when the bar's range holds it (the vx count ends
// at 101, outside it), then shows "<percent>%" in every case. Returns the text.
std::string ShowEscProgress(CWindowPort& port, std::uint64_t percent);

} // namespace quarn
