#pragma once
// What libusb's answer to opening a device or claiming its interface says
// about the device, on this system: the same error code means another thing
// on Linux than on Windows.

#include "link/libusb/UsbTransport.h"

namespace quarn {

// `code` is a libusb error code, or 0 and above for success.
EUsbResult OpenResultOf(int code);

} // namespace quarn
