#include "link/libusb/ZeroPacket.h"

namespace quarn {

// WinUSB keeps the setting of the pipe's first write and refuses a later
// write that asks otherwise. Asked on every write, it sends the packet only
// after whole packets, which is the same on the wire.
bool AskForZeroPacket(std::uint32_t, std::uint16_t) { return true; }

} // namespace quarn
