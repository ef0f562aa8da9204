/*
 * Carries received bytes from the bulk IN transfer to the caller through a ring described by a
 * head and a size. OnIn appends bytes and records a loss; Queued and Take both pass through
 * FailedLocked before they look at the bytes. One non-recursive mutex guards the state, so no
 * method may call another locking one while it holds the lock.
 */
#include "link/libusb/RxQueue.h"

#include <algorithm>

namespace quarn {

CRxQueue::CRxQueue(std::size_t capacity)
    : m_ring(capacity)
{
}

void CRxQueue::OnIn(const std::uint8_t* bytes, std::size_t count, EUsbResult result)
{
    // Bytes that came in before an error are real bytes.
    Push(bytes, count);
    if (result != EUsbResult::Ok)
        MarkLost(result == EUsbResult::Gone);
}

void CRxQueue::Push(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A block is stored whole or not at all: with 10 of 16 bytes queued, 7 more are dropped and
    // only the flag is set.
    if (count > m_ring.size() - m_nSize) {
        m_bOverrun = true;
        return;
    }
    // With 8 places, head 6 and size 3, the next byte goes to (6 + 3) % 8 = 1.
    for (std::size_t i = 0; i < count; ++i)
        m_ring[(m_nHead + m_nSize + i) % m_ring.size()] = bytes[i];
    m_nSize += count;
}

void CRxQueue::MarkLost(bool gone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bLost = true;
    m_bGone = m_bGone || gone;
}

bool CRxQueue::IsLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bLost;
}

bool CRxQueue::IsGone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bGone;
}

bool CRxQueue::Ready(std::uint32_t minBytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bLost || m_bOverrun || m_nSize >= minBytes;
}

bool CRxQueue::FailedLocked()
{
    // A loss is never cleared, so bytes still queued at that moment can no longer be read.
    if (m_bLost)
        return true;
    if (!m_bOverrun)
        return false;
    m_bOverrun = false;
    m_nHead = 0;
    m_nSize = 0;
    return true;
}

UsbStatus CRxQueue::Queued(std::uint32_t& queued)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    queued = 0;
    if (FailedLocked())
        return USB_ERROR;
    queued = std::uint32_t(m_nSize);
    return USB_SUCCESS;
}

UsbStatus CRxQueue::Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& taken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    taken = 0;
    if (FailedLocked())
        return USB_ERROR;
    taken = std::uint32_t(std::min<std::size_t>(count, m_nSize));
    for (std::uint32_t i = 0; i < taken; ++i)
        buffer[i] = m_ring[(m_nHead + i) % m_ring.size()];
    m_nHead = (m_nHead + taken) % m_ring.size();
    m_nSize -= taken;
    return USB_SUCCESS;
}

} // namespace quarn
