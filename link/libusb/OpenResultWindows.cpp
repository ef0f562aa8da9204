#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

std::span<const SCodeMeaning> PlatformCodeMeanings()
{
    static constexpr SCodeMeaning MEANINGS[] = {
        // libusb reaches a device only through WinUSB (or its own kin); a
        // device bound to another driver is not supported, one without a
        // driver for the interface not found.
        {LIBUSB_ERROR_NOT_SUPPORTED, EUsbResult::NoDriver},
        {LIBUSB_ERROR_NOT_FOUND, EUsbResult::NoDriver},
        // WinUSB gives a device to one program at a time: another one has it.
        {LIBUSB_ERROR_ACCESS, EUsbResult::Busy},
    };
    return MEANINGS;
}

} // namespace quarn
