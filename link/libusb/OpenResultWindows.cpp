#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

std::optional<EUsbResult> PlatformOpenResultOf(int code)
{
    switch (code) {
    case LIBUSB_ERROR_NOT_SUPPORTED:
    case LIBUSB_ERROR_NOT_FOUND:
        // libusb reaches a device only through WinUSB (or its own kin); a
        // device bound to another driver is not supported, one without a
        // driver for the interface not found.
        return EUsbResult::NoDriver;
    case LIBUSB_ERROR_ACCESS:
        // WinUSB gives a device to one program at a time: another one has it.
        return EUsbResult::Busy;
    default:
        return std::nullopt;
    }
}

} // namespace quarn
