#pragma once
// Whether a bulk write asks for the closing zero-length packet. The box's
// chip sees the end of a write that fills whole packets only by that packet;
// after a short packet none is sent on any system.

#include <cstdint>

namespace quarn {

bool AskForZeroPacket(std::uint32_t count, std::uint16_t packetSize);

} // namespace quarn
