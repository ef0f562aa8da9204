// Windows: what libusb's refusal of an open or a claim means for the user.
// libusb reaches a device only through WinUSB, which gives it to one
// program at a time.

#include "OpenResultCases.h"

#include <libusb.h>

namespace quarn::test {

namespace {
const SOpenResultCase CASES[] = {
    {"OpenWithAnotherDriver", {.openCode = LIBUSB_ERROR_NOT_SUPPORTED}, EOpenRefusal::NoDriver},
    {"OpenWithoutDriver", {.openCode = LIBUSB_ERROR_NOT_FOUND}, EOpenRefusal::NoDriver},
    {"ClaimWithoutDriver", {.claimCode = LIBUSB_ERROR_NOT_FOUND}, EOpenRefusal::NoDriver},
    {"OpenOfADeviceAnotherProgramHas", {.openCode = LIBUSB_ERROR_ACCESS}, EOpenRefusal::InUse},
    {"OpenOfADeviceThatLeft", {.openCode = LIBUSB_ERROR_NO_DEVICE}, EOpenRefusal::Gone},
};
} // namespace

std::span<const SOpenResultCase> OpenResultCases() { return CASES; }

} // namespace quarn::test
