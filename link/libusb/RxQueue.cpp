#include "link/libusb/RxQueue.h"

#include <algorithm>
#include <chrono>

namespace quarn {

CRxQueue::CRxQueue(std::size_t capacity) : m_ring(capacity) {}

void CRxQueue::Push(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (count > m_ring.size() - m_nSize) {
            m_bOverrun = true;
        } else {
            for (std::size_t i = 0; i < count; ++i)
                m_ring[(m_nHead + m_nSize + i) % m_ring.size()] = bytes[i];
            m_nSize += count;
        }
    }
    m_arrival.notify_all();
}

void CRxQueue::MarkLost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bLost = true;
    }
    m_arrival.notify_all();
}

bool CRxQueue::IsLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bLost;
}

bool CRxQueue::FailedLocked()
{
    if (m_bLost)
        return true;
    if (!m_bOverrun)
        return false;
    m_bOverrun = false;
    m_nHead = 0;
    m_nSize = 0;
    return true;
}

bool CRxQueue::ReadyLocked(std::uint32_t minBytes) const
{
    return m_bLost || m_bOverrun || m_nSize >= minBytes;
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

UsbStatus CRxQueue::Take(std::uint8_t* buffer, std::uint32_t count, std::uint32_t waitMs, std::uint32_t& taken)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    taken = 0;
    m_arrival.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return ReadyLocked(count); });
    if (FailedLocked())
        return USB_ERROR;
    taken = std::uint32_t(std::min<std::size_t>(count, m_nSize));
    for (std::uint32_t i = 0; i < taken; ++i)
        buffer[i] = m_ring[(m_nHead + i) % m_ring.size()];
    m_nHead = (m_nHead + taken) % m_ring.size();
    m_nSize -= taken;
    return USB_SUCCESS;
}

void CRxQueue::WaitFor(std::uint32_t minBytes, std::uint32_t maxMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrival.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return ReadyLocked(minBytes); });
}

} // namespace quarn
