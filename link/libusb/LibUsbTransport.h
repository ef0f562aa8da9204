#pragma once
// The USB transport of real boxes: libusb-1.0 on the machine's bus. The
// libusb header stays inside LibUsbTransport.cpp.

#include "link/libusb/UsbTransport.h"

#include <memory>

namespace quarn {

// When libusb cannot start (no USB support on the machine), the transport
// lists no bus: every count fails and no box is ever found.
std::unique_ptr<CUsbTransport> MakeLibUsbTransport();

} // namespace quarn
