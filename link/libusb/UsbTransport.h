#pragma once
// The few USB operations the box backend needs, as a seam between the
// backend's own logic (enumeration, open sequence, receive queue, write rule)
// and libusb. The libusb implementation lives in LibUsbTransport.cpp; the
// wait benchmark puts a timer-driven stand-in for the kernel underneath
// (bench/wait/). The tests reach the backend through libusb itself, with the
// emulated box at the kernel interface. Counts are bytes, times milliseconds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

enum class EUsbResult {
    Ok,
    Timeout,  // bytes moved before the time ran out are still reported
    Gone,     // the device has left the bus
    Busy,     // another program holds the device or its interface
    Denied,   // the system does not let this user open the device
    NoDriver, // no driver lets programs reach the device (WinUSB on Windows)
    Failed,   // any other error of the device or the host
};

struct SUsbId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string busPath;      // the bus and the ports from the root, as sysfs names the device: "1-1.4"
    std::string serial;       // the device's serial number as sysfs shows it; empty when it has none
    std::uint8_t address = 0; // on its bus; a device plugged in again gets a new one
};

struct SBulkEndpoints {
    std::uint8_t out = 0; // endpoint addresses, direction bit included
    std::uint8_t in = 0;
    std::uint16_t outPacketSize = 0; // wMaxPacketSize of the OUT endpoint
};

// Where the bytes of the bulk IN transfer go. `result` is Ok while the
// transfer goes on; any other result ends it, with the bytes that came
// before the end.
class CInSink {
public:
    virtual ~CInSink() = default;
    virtual void OnIn(const std::uint8_t* bytes, std::size_t count, EUsbResult result) = 0;
};

// One opened device, used by one thread at a time. Destroying it closes the
// device.
class CUsbDevice {
public:
    virtual ~CUsbDevice() = default;

    // Detaches a kernel driver bound to the interface (re-attached when the
    // interface is released) and claims the interface.
    virtual EUsbResult ClaimInterface(std::uint8_t number) = 0;
    virtual EUsbResult ReleaseInterface(std::uint8_t number) = 0;
    // The first bulk OUT and bulk IN endpoint of the interface's first
    // alternate setting; Failed when either is missing.
    virtual EUsbResult FindBulkEndpoints(std::uint8_t number, SBulkEndpoints& endpoints) = 0;
    virtual EUsbResult ClearHalt(std::uint8_t endpoint) = 0;
    // A control transfer without a data stage.
    virtual EUsbResult ControlOut(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint32_t timeoutMs)
        = 0;
    // One transfer of `count` bytes, followed by a zero-length packet when
    // `zeroPacket` is set. A timeout of 0 waits without limit.
    virtual EUsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket,
                               std::uint32_t timeoutMs, std::uint32_t& sent)
        = 0;
    // Keeps one bulk IN transfer of `capacity` bytes submitted on `endpoint`
    // from now on: each completion hands its bytes to `sink` and submits the
    // transfer again, until the device fails or StopIn. Completions are
    // handled only inside HandleEvents (and the device's other calls), on
    // the calling thread.
    virtual EUsbResult StartIn(std::uint8_t endpoint, std::uint32_t capacity, CInSink& sink) = 0;
    // Takes the IN transfer back and waits until it has ended.
    virtual void StopIn() = 0;
    // Handles what the bus has done for this device: returns as soon as
    // something was handled, or after `timeoutMicros` (0: only what is
    // ready). The waiting thread is the one the kernel wakes.
    virtual void HandleEvents(std::uint32_t timeoutMicros) = 0;
};

class CUsbTransport {
public:
    virtual ~CUsbTransport() = default;

    // Takes a new snapshot of the attached devices; false when the bus
    // cannot be read at all.
    virtual bool ListDevices(std::vector<SUsbId>& devices) = 0;
    // Opens device `index` of the latest snapshot; null on failure, with
    // its kind in `failure`.
    virtual std::unique_ptr<CUsbDevice> OpenDevice(std::size_t index, EUsbResult& failure) = 0;
};

} // namespace quarn
