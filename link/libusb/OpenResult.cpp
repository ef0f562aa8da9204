/*
 * Turns a libusb return code into an EUsbResult by searching the system's own table first and the
 * shared one after it.
 */
#include "link/libusb/OpenResult.h"

#include <libusb.h>

namespace quarn {

namespace {
constexpr SCodeMeaning COMMON_MEANINGS[] = {
    {LIBUSB_ERROR_BUSY, EUsbResult::Busy},
    {LIBUSB_ERROR_NO_DEVICE, EUsbResult::Gone},
};
} // namespace

EUsbResult OpenResultOf(int code)
{
    if (code >= 0)
        return EUsbResult::Ok;
    // The first match wins, so a platform entry takes precedence over a shared one for the same
    // code.
    const std::span<const SCodeMeaning> tables[] = {PlatformCodeMeanings(), COMMON_MEANINGS};
    for (const std::span<const SCodeMeaning> meanings : tables)
        for (const SCodeMeaning& meaning : meanings)
            if (meaning.code == code)
                return meaning.result;
    return EUsbResult::Failed;
}

} // namespace quarn
