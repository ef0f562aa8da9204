/*
 * Two switches turn a refusal into fixed texts: the reason is a fragment to stand inside a
 * sentence, the fix is whole sentences. Both return string literals, so the caller frees nothing
 * and may keep the pointer.
 */
#include "link/OpenRefusal.h"

namespace quarn {

const char* RefusalReason(EOpenRefusal reason)
{
    switch (reason) {
    case EOpenRefusal::InUse:
        return "in use by another program";
    case EOpenRefusal::Denied:
        return "permission denied";
    case EOpenRefusal::NoDriver:
        return "it has no WinUSB driver";
    case EOpenRefusal::Gone:
        return "it left the USB bus while being opened";
    // Failed and None leave the switch for the general text below, as does a value outside the
    // enumeration, so the result is not null. Without a default label, a compiler can warn when a
    // new enumerator is not handled.
    case EOpenRefusal::Failed:
    case EOpenRefusal::None:
        break;
    }
    return "the system reported an error";
}

const char* RefusalFix(EOpenRefusal reason)
{
    switch (reason) {
    case EOpenRefusal::InUse:
        return "Close the other program (or the other quarn-flash) and try again.";
    case EOpenRefusal::Denied:
        return "Install the udev rule and replug the box, or add yourself to the group plugdev (README, \"Using a "
               "real programming box on Linux\").";
    case EOpenRefusal::NoDriver:
        return "Give the box the WinUSB driver with Zadig (README-Windows.txt, \"Giving the box a driver that "
               "libusb can use (WinUSB)\").";
    case EOpenRefusal::Gone:
        return "Check the cable and plug the box in again.";
    case EOpenRefusal::Failed:
    case EOpenRefusal::None:
        break;
    }
    return "Plug the box in again; with LIBUSB_DEBUG=3 in the environment libusb prints its reason.";
}

} // namespace quarn
