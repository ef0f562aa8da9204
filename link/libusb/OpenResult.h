#pragma once
// What libusb's answer to opening a device or claiming its interface says
// about the device, on this system: the same error code means another thing
// on Linux than on Windows.

#include "link/libusb/UsbTransport.h"

#include <optional>

namespace quarn {

// `code` is a libusb error code, or 0 and above for success.
EUsbResult OpenResultOf(int code);

// What `code` means on this system in particular (OpenResult<platform>.cpp);
// nothing for a code that means the same everywhere.
std::optional<EUsbResult> PlatformOpenResultOf(int code);

} // namespace quarn
