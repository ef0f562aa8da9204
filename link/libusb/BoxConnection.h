#pragma once
// One open programming box over a USB transport. The box's chip speaks a
// vendor bulk protocol on interface 0: a vendor control request opens the
// link (the chip sends nothing before it) and another closes it; bytes flow
// over one bulk OUT and one bulk IN endpoint of 64-byte packets.
//
// One bulk IN transfer stays submitted while the box is open. There is no
// thread of its own: the thread that asks for the queue, waits for a reply or
// writes handles the USB events itself, so the thread that waits is the one
// the kernel wakes, and no transfer runs on two threads at once. Calls on
// one connection are taken one at a time. Destroying the connection closes
// the link, takes the IN transfer back and releases the device.

#include "link/UsbXpress.h"
#include "link/libusb/RxQueue.h"
#include "link/libusb/UsbTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quarn {

constexpr std::uint8_t BOX_INTERFACE = 0;
constexpr std::uint8_t BOX_REQUEST_TYPE = 0x40; // vendor request to the device, host to device
constexpr std::uint8_t BOX_REQUEST = 0x02;
constexpr std::uint16_t BOX_LINK_OPEN = 0x0002;
constexpr std::uint16_t BOX_LINK_CLOSE = 0x0004;
constexpr std::uint32_t BOX_CONTROL_TIMEOUT_MS = 1000;

// The receive queue holds a few replies' worth; the box answers each command
// with at most a few bytes.
constexpr std::size_t RX_QUEUE_CAPACITY = 4096;
// The bulk IN transfer: a whole number of packets, so a device packet never
// overflows it.
constexpr std::uint32_t RX_TRANSFER_SIZE = 512;

class CUsbBoxConnection {
public:
    // Claims the interface (detaching a kernel driver), finds the bulk
    // endpoints, clears their halts, opens the link and submits the IN
    // transfer. Null when a step fails, with the step's result in `failure`;
    // the device is then released and closed.
    static std::unique_ptr<CUsbBoxConnection> Open(std::unique_ptr<CUsbDevice> device, EUsbResult& failure);
    ~CUsbBoxConnection();
    CUsbBoxConnection(const CUsbBoxConnection&) = delete;
    CUsbBoxConnection& operator=(const CUsbBoxConnection&) = delete;

    // One bulk transfer of all `count` bytes, ended by a zero-length packet
    // when `count` is a whole number of packets, so the chip sees where the
    // write ends. An unplugged device also loses its receive queue.
    // The device answered a transfer that it has left the bus.
    bool IsGone() const { return m_queue.IsGone(); }
    UsbStatus Write(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t timeoutMs, std::uint32_t& written);
    // What has arrived by now, without waiting.
    UsbStatus Queued(std::uint32_t& queued);
    // Takes up to `count` bytes, waiting up to `waitMs` for all of them.
    UsbStatus Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t waitMs, std::uint32_t& taken);
    // Returns once `minBytes` are queued, the device is lost, an overrun is
    // pending, or `maxMs` have passed.
    void WaitFor(std::uint32_t minBytes, std::uint32_t maxMs);

private:
    CUsbBoxConnection(std::unique_ptr<CUsbDevice> device, const SBulkEndpoints& endpoints);
    // With the call lock held: handles events until the queue is ready for
    // `minBytes` or `maxMs` have passed; when it is not ready at the start,
    // handles what is ready at least once.
    void WaitReadyLocked(std::uint32_t minBytes, std::uint32_t maxMs);

    std::mutex m_callMutex; // one call at a time on the device
    std::unique_ptr<CUsbDevice> m_pDevice;
    SBulkEndpoints m_endpoints;
    CRxQueue m_queue{RX_QUEUE_CAPACITY};
};

} // namespace quarn
