#pragma once
// How every update procedure closes a failure: the message box, whose text
// for a device that may no longer start carries the way back on a second
// line, then the version field emptied.

#include "link/WindowPort.h"
#include "update/UpdateOutcome.h"

namespace quarn {

SUpdateOutcome ShowFailure(CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome, EMessageIcon icon);

} // namespace quarn
