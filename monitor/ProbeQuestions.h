#pragma once
// The monitor probes' questions to the box and the ESC, each with its
// command, its wait and the answer that counts (doc/protocol.md, "Monitor
// commands"), on the link alone: none touches a session. All but the last
// only look: none moves a device into or out of a loader. The probes ask them
// each cycle, and quarn-flash's diagnosis asks the looks the same way.

#include "link/BoxLink.h"

#include <cstdint>

namespace quarn {

enum class EProbeAnswer {
    Unsent,   // the command could not be written
    Silent,   // no answer that counts within the wait
    Answered, // the answer is at the start of the link's receive buffer
};

// CMD_BOX_VERSION: the box's application answers with its version.
EProbeAnswer AskBoxVersion(CBoxLink& link);
// CMD_ESC_PROBE: the ESC's application answers through the box.
EProbeAnswer AskEscPresence(CBoxLink& link);
// Waits out late bytes of an earlier reply, which must not mix into the next.
void ClearLateBytes(CBoxLink& link);
// CMD_ESC_INFO: the ESC, or its loader, tells its version, and in a longer
// reply its protocol; `got` bytes of it in the receive buffer. False when no
// reply came whole, or a short one is still growing.
bool QueryEscInfo(CBoxLink& link, std::uint32_t& got);

// No look: CMD_BOOTLOADER, which the REPAIR MODE probe sends to an ESC that
// the handshake has handed to its loader; an ESC that runs its application
// goes into its loader on it. Answered: the loader replied.
EProbeAnswer AskEscLoader(CBoxLink& link);

} // namespace quarn
