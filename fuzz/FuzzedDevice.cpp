/*
 * Plays the box on the virtual clock. A write draws one byte of outcome bits, then a delay and an
 * answer, and queues the answer's bytes in m_rx with the time they fall due. Queries and reads see
 * only bytes already due, and a fault drawn by a write waits in a flag until the query or read
 * that uses it up. Nothing here sleeps for real: queries and waits just advance the clock.
 */
#include "FuzzedDevice.h"

#include "link/Protocol.h"

#include <algorithm>
#include <cstring>

namespace quarn::fuzz {

namespace {

// Bits of the byte that decides how the device takes a write.
constexpr std::uint8_t WRITE_FAILS = 0x01;
constexpr std::uint8_t WRITE_SHORT = 0x02;
constexpr std::uint8_t NEXT_QUERY_FAILS = 0x04;
constexpr std::uint8_t NEXT_READ_SHORT = 0x08;
constexpr std::uint8_t SLOW_ANSWER = 0x10; // delay in ms, not in tenths of a ms
constexpr std::uint8_t LONG_ANSWER = 0x20; // beyond the link's 512-byte buffer
constexpr std::uint32_t LONG_ANSWER_EXTRA = 400;

} // namespace

UsbStatus CFuzzedDevice::GetNumDevices(std::uint32_t& count)
{
    count = 1;
    return USB_SUCCESS;
}

UsbStatus CFuzzedDevice::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    if (index != 0 || (kind != USB_RETURN_VID && kind != USB_RETURN_PID))
        return USB_ERROR;
    std::strcpy(buffer, kind == USB_RETURN_VID ? BOX_VENDOR_ID : BOX_PRODUCT_ID);
    return USB_SUCCESS;
}

UsbStatus CFuzzedDevice::Open(std::uint32_t index, UsbHandle& handle)
{
    if (index != 0)
        return USB_ERROR;
    m_bOpen = true;
    handle = HANDLE;
    return USB_SUCCESS;
}

UsbStatus CFuzzedDevice::Close(UsbHandle handle)
{
    if (!HandleValid(handle))
        return USB_ERROR;
    m_bOpen = false;
    return USB_SUCCESS;
}

std::uint32_t CFuzzedDevice::QueuedNow() const
{
    const std::uint64_t now = m_clock.NowMicros();
    // The position of the first byte not yet due equals the count only because due times never
    // fall along m_rx.
    const auto later = std::find_if(m_rx.begin(), m_rx.end(), [&](const SPending& b) { return b.due > now; });
    return std::uint32_t(later - m_rx.begin());
}

UsbStatus CFuzzedDevice::Write(UsbHandle handle, const std::uint8_t*, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    if (!HandleValid(handle))
        return USB_ERROR;
    // A spent input yields zero here, which means a full, successful write, and then no answer
    // bytes.
    const auto how = m_input.ConsumeIntegral<std::uint8_t>();
    if (how & WRITE_FAILS)
        return USB_ERROR;
    written = (how & WRITE_SHORT) && count > 0 ? count - 1 : count;
    m_bFailNextQuery = m_bFailNextQuery || (how & NEXT_QUERY_FAILS);
    m_bShortNextRead = m_bShortNextRead || (how & NEXT_READ_SHORT);

    const std::uint64_t delay = m_input.ConsumeIntegral<std::uint8_t>() * ((how & SLOW_ANSWER) ? 1000u : 100u);
    // Lengths run from 0 to 255, or from 400 to 655 with the long bit, so a length byte of 113
    // gives 513 and passes the 512-byte buffer.
    const std::uint32_t length
        = m_input.ConsumeIntegral<std::uint8_t>() + ((how & LONG_ANSWER) ? LONG_ANSWER_EXTRA : 0);
    // One serial line: an answer never overtakes the one before it.
    std::uint64_t due = m_clock.NowMicros() + delay;
    if (!m_rx.empty())
        due = std::max(due, m_rx.back().due);
    for (std::uint8_t value : m_input.ConsumeBytes<std::uint8_t>(length))
        m_rx.push_back({due, value});
    return USB_SUCCESS;
}

UsbStatus CFuzzedDevice::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    m_clock.Spend(QUERY_COST_MICROS);
    ++m_stats.queries;
    queued = 0;
    queueStatus = 0;
    // The flag fails a single query, and m_nLastQueued keeps the count of the last good one.
    if (!HandleValid(handle) || m_bFailNextQuery) {
        m_bFailNextQuery = false;
        ++m_stats.failedQueries;
        return USB_ERROR;
    }
    queued = m_nLastQueued = QueuedNow();
    return USB_SUCCESS;
}

UsbStatus CFuzzedDevice::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    ++m_stats.reads;
    m_stats.largestRead = std::max(m_stats.largestRead, count);
    m_nLastReadAsked = count;
    m_lastRead.clear();
    read = 0;
    if (!HandleValid(handle))
        return USB_ERROR;
    // One byte fewer than asked, with success still reported, so the host has to compare the
    // counts.
    const std::uint32_t wanted = m_bShortNextRead && count > 0 ? count - 1 : count;
    m_bShortNextRead = false;
    read = std::min(wanted, QueuedNow());
    for (std::uint32_t i = 0; i < read; ++i) {
        buffer[i] = m_rx.front().value;
        m_lastRead.push_back(m_rx.front().value);
        m_rx.pop_front();
    }
    return USB_SUCCESS;
}

void CFuzzedDevice::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    ++m_stats.waits;
    if (!m_bEarlyWake) {
        m_clock.Sleep(maxMs);
        return;
    }
    const std::uint64_t now = m_clock.NowMicros();
    // With early wake the pause ends when byte number minBytes falls due: with now at 4000, maxMs
    // 10 and bytes due at 5000 and 7000, a minBytes of 2 wakes at 7000, not 14000. If fewer bytes
    // are queued, it lasts the full time.
    std::uint64_t until = now + std::uint64_t(maxMs) * 1000;
    if (minBytes == 0)
        until = now;
    else if (HandleValid(handle) && m_rx.size() >= minBytes)
        until = std::min(until, std::max(now, m_rx[minBytes - 1].due));
    m_clock.SleepUntilMicros(until);
}

} // namespace quarn::fuzz
