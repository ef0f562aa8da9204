#pragma once
// What a device answers when it is only asked who it is: the box's version
// query and its bootloader's identify command, the ESC's probe and its info
// query through the box, each asked as the monitor's probes ask it
// (monitor/ProbeQuestions.h). Nothing here moves a device into or out of a
// loader, so a diagnosis made with it leaves every device as it was.

#include "link/BoxLink.h"

namespace quarn {

enum class ELook {
    Runs,       // its application answers
    LoaderOnly, // only its bootloader (the box) or its loader (the ESC) answers
    Silent,     // nothing answers, or the box in front of the ESC does not run
};

// The open box.
ELook LookAtBox(CBoxLink& link);
// The ESC behind the open box, which must answer as an application itself.
ELook LookAtEsc(CBoxLink& link);

} // namespace quarn
