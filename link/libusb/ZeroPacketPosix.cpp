#include "link/libusb/ZeroPacket.h"

namespace quarn {

// The kernel adds the packet to the one transfer that asks for it.
bool AskForZeroPacket(std::uint32_t count, std::uint16_t packetSize) { return count % packetSize == 0; }

} // namespace quarn
