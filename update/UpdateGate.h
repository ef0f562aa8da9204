#pragma once
// The last check before an update's first command. The choice that SELECT
// accepted may have gone stale while the file dialog was open: another ESC
// plugged in, the box pulled and put back. The update asks again, at the
// moment it commits, whether the device in front of the program is the one
// identified for the target, REPAIR MODE and protocol chosen now.

#include "update/UpdateKind.h"

#include <string>

namespace quarn {

// Shown when no box is open.
inline constexpr char TEXT_ERROR_HANDLE[] = "error handle";
// Shown when the device is not (or no longer) the one identified.
inline constexpr char TEXT_DEVICE_CONNECTION_ERROR[] = "Device Connection Error!";

class CUpdateGate {
public:
    virtual ~CUpdateGate() = default;

    // True when an update of `kind` may start now. It may ask the device who
    // it is, with the monitor's own identification commands; it never sends
    // anything that changes the device.
    virtual bool ConfirmDevice(EUpdateKind kind) = 0;
    // The box's bootloader took an image and its signature, but the update
    // could not close as it should: the box is sent the bootloader's closing
    // command and asked, as the monitor asks it after an update, whether its
    // application answers. Its version text, or empty when nothing answered.
    virtual std::string RestartBox() = 0;
};

} // namespace quarn
