#pragma once
// The eight operations of the programming box's USB chip library, as our own
// small interface. Every call returns a status: 0 is success, anything else a
// failure whose kind no caller looks at. Counts are bytes, times milliseconds.
// No library type crosses this interface, so the emulated box and the libusb
// backend stand in for each other.

#include <cstdint>
#include <string>

namespace quarn {

using UsbStatus = int;
using UsbHandle = std::intptr_t;

constexpr UsbStatus USB_SUCCESS = 0;
constexpr UsbStatus USB_ERROR = 1;
constexpr UsbHandle INVALID_HANDLE = -1;

// Kinds of product string.
constexpr std::uint32_t USB_RETURN_VID = 3;
constexpr std::uint32_t USB_RETURN_PID = 4;
constexpr std::uint32_t USB_STRING_BUFFER = 256;

// Why a box that is on the bus cannot be opened.
enum class EOpenRefusal {
    None,
    InUse,    // another program holds it
    Denied,   // the system does not let this user open it
    NoDriver, // it has no driver through which programs reach it (WinUSB on Windows)
    Gone,     // it left the bus while it was being opened
    Failed,   // the system reported another error
};

struct SOpenRefusal {
    std::string busPath; // "1-1.4"
    EOpenRefusal reason = EOpenRefusal::None;
};

class CUsbXpress {
public:
    virtual ~CUsbXpress() = default;

    // Number of attached devices of the box's identity.
    virtual UsbStatus GetNumDevices(std::uint32_t& count) = 0;
    // Zero-terminated text of the vendor (kind 3) or product (kind 4) ID in
    // hexadecimal digits, into a buffer of USB_STRING_BUFFER bytes.
    virtual UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) = 0;
    // Opens device `index`; the handle stays valid until Close.
    virtual UsbStatus Open(std::uint32_t index, UsbHandle& handle) = 0;
    virtual UsbStatus Close(UsbHandle handle) = 0;
    virtual UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) = 0;
    // Sends `count` bytes in one transfer; `written` tells how many went out.
    virtual UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
        = 0;
    // Bytes received and waiting to be read; `queueStatus` is not used by callers.
    virtual UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) = 0;
    // Takes up to `count` received bytes; callers ask only for queued bytes,
    // so a read never waits.
    virtual UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) = 0;

    // Not one of the library's operations: the pause between two queue polls.
    // Returns after `maxMs` milliseconds, or earlier once at least `minBytes`
    // are queued, so a waiting reply is taken as soon as it is there. The
    // number of polls remains the bound of every wait.
    virtual void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) = 0;

    // Not one of the library's operations: the box that Open could not open
    // most recently, and why. It stays told while that box stays on the bus
    // and does not open; reason None when there is no such box.
    virtual SOpenRefusal OpenRefusal() { return {}; }

    // Not one of the library's operations: where device `index` of the latest
    // count sits on the bus, as sysfs names it ("1-1.4": the bus, then the
    // ports from the root), and its serial number; empty when not known. The
    // path stays the same while the device stays in its socket, through the
    // box's restarts, so the link finds the same box again by it.
    virtual std::string BusPath(std::uint32_t) { return {}; }
    virtual std::string SerialNumber(std::uint32_t) { return {}; }
};

} // namespace quarn
