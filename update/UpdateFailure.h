#pragma once
// How every update procedure closes a failure: the message box, whose text
// for a device that may no longer start carries the way back on a second
// line, then the version field emptied.

#include "link/BoxLink.h"
#include "link/WindowPort.h"
#include "update/UpdateOutcome.h"

namespace quarn {

SUpdateOutcome ShowFailure(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome,
                           EMessageIcon icon);

// The lines below the text of a device that may not start now, each after a
// line end: the box to be plugged in again when it has left the bus (nothing
// else can be done before), then the port's way back.
std::string WayBackLines(CBoxLink& link, CWindowPort& port, EUpdatedDevice device);

} // namespace quarn
