#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

EUsbResult OpenResultOf(int code)
{
    if (code >= 0)
        return EUsbResult::Ok;
    switch (code) {
    case LIBUSB_ERROR_NOT_SUPPORTED:
    case LIBUSB_ERROR_NOT_FOUND:
        // libusb reaches a device only through WinUSB (or its own kin); a
        // device bound to another driver is not supported, one without a
        // driver for the interface not found.
        return EUsbResult::NoDriver;
    case LIBUSB_ERROR_ACCESS:
        // WinUSB gives a device to one program at a time: another one has it.
    case LIBUSB_ERROR_BUSY:
        return EUsbResult::Busy;
    case LIBUSB_ERROR_NO_DEVICE:
        return EUsbResult::Gone;
    default:
        return EUsbResult::Failed;
    }
}

} // namespace quarn
