#pragma once
// The receive queue of one open box: a fixed ring that the bulk-IN reader
// fills and the link's queue query and read drain. Its size never changes.
// Bytes that arrive while the ring is full are an overrun: the next query or
// read reports it as an error once and empties the ring, because a reply
// stream with a hole in it cannot be parsed any more. A lost device (unplugged
// or broken) turns every later call into an error. Waiters are woken by each
// arrival, so a pause between two polls ends as soon as a reply is there.

#include "link/UsbXpress.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quarn {

class CRxQueue {
public:
    explicit CRxQueue(std::size_t capacity);

    // Reader side.
    void Push(const std::uint8_t* bytes, std::size_t count);
    void MarkLost();

    bool IsLost() const;
    UsbStatus Queued(std::uint32_t& queued);
    // Takes up to `count` bytes, waiting up to `waitMs` for all of them.
    UsbStatus Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t waitMs, std::uint32_t& taken);
    // Returns once `minBytes` are queued, the device is lost, an overrun is
    // pending, or `maxMs` have passed.
    void WaitFor(std::uint32_t minBytes, std::uint32_t maxMs);

private:
    // With the lock held: reports a pending overrun or a lost device.
    bool FailedLocked();
    bool ReadyLocked(std::uint32_t minBytes) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrival;
    std::vector<std::uint8_t> m_ring;
    std::size_t m_nHead = 0; // index of the oldest byte
    std::size_t m_nSize = 0;
    bool m_bOverrun = false;
    bool m_bLost = false;
};

} // namespace quarn
