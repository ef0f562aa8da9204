#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

std::span<const SCodeMeaning> PlatformCodeMeanings()
{
    static constexpr SCodeMeaning MEANINGS[] = {
        // The device node's permissions: no udev rule for this user.
        {LIBUSB_ERROR_ACCESS, EUsbResult::Denied},
    };
    return MEANINGS;
}

} // namespace quarn
