#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

EUsbResult OpenResultOf(int code)
{
    if (code >= 0)
        return EUsbResult::Ok;
    if (const std::optional<EUsbResult> result = PlatformOpenResultOf(code))
        return *result;
    switch (code) {
    case LIBUSB_ERROR_BUSY:
        return EUsbResult::Busy;
    case LIBUSB_ERROR_NO_DEVICE:
        return EUsbResult::Gone;
    default:
        return EUsbResult::Failed;
    }
}

} // namespace quarn
