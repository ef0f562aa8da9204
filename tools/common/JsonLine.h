#pragma once
// One JSON object per line on standard output: the pieces that session-sim
// and quarn-flash print their events with, so both speak the same shape.

#include "link/WindowPort.h"

#include <string>

namespace quarn {

// {"event":"message","kind":...,"caption":...,"text":...}: a message box,
// its icon as "error", "warning" or "plain".
std::string JsonMessage(const std::string& caption, const std::string& text, EMessageIcon icon);

} // namespace quarn
