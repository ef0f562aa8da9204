#pragma once
// What libusb's answer to opening a device or claiming its interface says
// about the device, on this system: the same error code means another thing
// on Linux than on Windows.

#include "link/libusb/UsbTransport.h"

#include <span>

namespace quarn {

// `code` is a libusb error code, or 0 and above for success.
EUsbResult OpenResultOf(int code);

struct SCodeMeaning {
    int code;
    EUsbResult result;
};

// The codes that mean something else on this system than on others
// (OpenResult<platform>.cpp); they come before the codes that mean the same
// everywhere.
std::span<const SCodeMeaning> PlatformCodeMeanings();

} // namespace quarn
