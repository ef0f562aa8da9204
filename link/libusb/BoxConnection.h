#pragma once
// One open programming box over a USB transport. The box's chip speaks a
// vendor bulk protocol on interface 0: a vendor control request opens the
// link (the chip sends nothing before it) and another closes it; bytes flow
// over one bulk OUT and one bulk IN endpoint of 64-byte packets.
//
// A background reader keeps a bulk-IN transfer pending at all times and feeds
// the receive queue, so the link's queue query sees what has arrived without
// touching the bus. Destroying the connection closes the link, stops the
// reader and releases the device.

#include "link/UsbXpress.h"
#include "link/libusb/RxQueue.h"
#include "link/libusb/UsbTransport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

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
// One pending bulk-IN transfer: a whole number of packets, so a device packet
// never overflows it.
constexpr std::uint32_t RX_TRANSFER_SIZE = 512;
// How long one pending bulk-IN transfer waits; bounds how long closing takes.
constexpr std::uint32_t READER_POLL_MS = 50;

class CUsbBoxConnection {
public:
    // Claims the interface (detaching a kernel driver), finds the bulk
    // endpoints, clears their halts, opens the link and starts the reader.
    // Null when a step fails; the device is then released and closed.
    static std::unique_ptr<CUsbBoxConnection> Open(std::unique_ptr<CUsbDevice> device);
    ~CUsbBoxConnection();
    CUsbBoxConnection(const CUsbBoxConnection&) = delete;
    CUsbBoxConnection& operator=(const CUsbBoxConnection&) = delete;

    // One bulk transfer of all `count` bytes, ended by a zero-length packet
    // when `count` is a whole number of packets, so the chip sees where the
    // write ends. An unplugged device also loses its receive queue.
    UsbStatus Write(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t timeoutMs,
                    std::uint32_t& written);
    CRxQueue& Queue() { return m_queue; }

private:
    CUsbBoxConnection(std::unique_ptr<CUsbDevice> device, const SBulkEndpoints& endpoints);
    void ReadLoop();

    std::unique_ptr<CUsbDevice> m_pDevice;
    SBulkEndpoints m_endpoints;
    CRxQueue m_queue{RX_QUEUE_CAPACITY};
    std::atomic<bool> m_bStop{false};
    std::thread m_reader;
};

} // namespace quarn
