#pragma once
// How every update procedure closes a failure: the message box, whose text
// for a device that may no longer start carries the way back on a second
// line, then the version field emptied.

#include "link/BoxLink.h"
#include "link/WindowPort.h"
#include "update/UpdateOutcome.h"

namespace quarn {

// Whether a box off the bus has been pulled out, or is only restarting, as
// it does on its way into its bootloader.
enum class EBoxAway { Pulled, Restarting };

SUpdateOutcome ShowFailure(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, SUpdateOutcome outcome,
                           EMessageIcon icon, EBoxAway away = EBoxAway::Pulled);

// The lines below the text of a device that may not start now, each after a
// line end: the box to be plugged in again when it was pulled out (nothing
// else can be done before), then the port's way back.
std::string WayBackLines(CBoxLink& link, CWindowPort& port, EUpdatedDevice device, EBoxAway away = EBoxAway::Pulled);

} // namespace quarn
