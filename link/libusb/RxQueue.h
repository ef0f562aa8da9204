#pragma once
// The receive queue of one open box: a fixed ring that the bulk IN transfer
// fills and the link's queue query and read drain. Its size never changes.
// Bytes that arrive while the ring is full are an overrun: the next query or
// read reports it as an error once and empties the ring, because a reply
// stream with a hole in it cannot be parsed any more. A lost device (unplugged
// or broken) turns every later call into an error.

#include "link/UsbXpress.h"
#include "link/libusb/UsbTransport.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quarn {

class CRxQueue final : public CInSink {
public:
    explicit CRxQueue(std::size_t capacity);

    // The bulk IN transfer's side: a result other than Ok loses the device.
    void OnIn(const std::uint8_t* bytes, std::size_t count, EUsbResult result) override;
    void Push(const std::uint8_t* bytes, std::size_t count);
    // `gone`: the device said that it left the bus.
    void MarkLost(bool gone = false);

    bool IsLost() const;
    bool IsGone() const;
    // Whether a wait for `minBytes` is over: they are there, the device is
    // lost, or an overrun waits to be reported.
    bool Ready(std::uint32_t minBytes) const;
    UsbStatus Queued(std::uint32_t& queued);
    // Takes up to `count` of the queued bytes.
    UsbStatus Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& taken);

private:
    // With the lock held: reports a pending overrun or a lost device.
    bool FailedLocked();

    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_ring;
    std::size_t m_nHead = 0; // index of the oldest byte
    std::size_t m_nSize = 0;
    bool m_bOverrun = false;
    bool m_bLost = false;
    bool m_bGone = false;
};

} // namespace quarn
