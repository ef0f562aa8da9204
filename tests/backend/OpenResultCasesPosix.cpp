// Linux: what libusb's refusal of an open or a claim means for the user.
// Permission is the device node's (a udev rule); a busy interface is
// another program's.

#include "OpenResultCases.h"

#include <libusb.h>

namespace quarn::test {

namespace {
const SOpenResultCase CASES[] = {
    {"OpenWithoutPermission", {.openCode = LIBUSB_ERROR_ACCESS}, EOpenRefusal::Denied},
    {"ClaimWithoutPermission", {.claimCode = LIBUSB_ERROR_ACCESS}, EOpenRefusal::Denied},
    {"ClaimOfAHeldInterface", {.claimCode = LIBUSB_ERROR_BUSY}, EOpenRefusal::InUse},
    {"OpenOfADeviceThatLeft", {.openCode = LIBUSB_ERROR_NO_DEVICE}, EOpenRefusal::Gone},
    {"OpenNotSupported", {.openCode = LIBUSB_ERROR_NOT_SUPPORTED}, EOpenRefusal::Failed},
};
} // namespace

std::span<const SOpenResultCase> OpenResultCases() { return CASES; }

} // namespace quarn::test
