#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

std::optional<EUsbResult> PlatformOpenResultOf(int code)
{
    if (code == LIBUSB_ERROR_ACCESS)
        return EUsbResult::Denied; // the device node's permissions: no udev rule for this user
    return std::nullopt;
}

} // namespace quarn
