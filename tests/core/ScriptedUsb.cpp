/*
 * Plays the device from a script: a successful write takes the next queued answer and puts its
 * bytes into m_rx, each with the time it is due. Queries and reads see only bytes whose time has
 * come on the shared virtual clock, which queries and waits move forward. Writes, queries and
 * reads are logged in call order, failed ones included. Faults are keyed to write and read
 * numbers, so they must be set before the call they belong to.
 */
#include "ScriptedUsb.h"

#include <algorithm>

namespace quarn::test {

std::vector<std::vector<std::uint8_t>> CScriptedUsb::Writes() const
{
    std::vector<std::vector<std::uint8_t>> writes;
    for (const SCall& call : m_calls)
        if (call.kind == ECall::Write)
            writes.push_back(call.bytes);
    return writes;
}

// Counting up to the first byte still to come is enough, because due times never decrease.
std::uint32_t CScriptedUsb::QueuedNow() const
{
    const std::uint64_t now = m_clock.NowMicros();
    const auto later = std::find_if(m_rx.begin(), m_rx.end(), [&](const SPending& b) { return b.due > now; });
    return std::uint32_t(later - m_rx.begin());
}

UsbStatus CScriptedUsb::GetNumDevices(std::uint32_t& count)
{
    count = 0;
    return USB_SUCCESS;
}

UsbStatus CScriptedUsb::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    const std::uint32_t index = ++m_nWrites;
    // A failed write still uses up its number but leaves the queued answer for the next write.
    const bool fails = handle != HANDLE || m_failWrites.count(index) != 0;
    m_calls.push_back({ECall::Write, m_clock.NowMicros(), count, {bytes, bytes + count}, fails});
    written = fails ? 0 : count;
    if (fails)
        return USB_ERROR;

    const auto queries = m_failQueries.find(index);
    if (queries != m_failQueries.end())
        m_nQueriesToFail = queries->second;
    m_bFailNextRead = m_bFailNextRead || m_failReads.count(index) != 0;
    if (m_answers.empty())
        return USB_SUCCESS;
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    for (const SArrival& arrival : answer) {
        // One serial line: bytes keep their order.
        std::uint64_t due = m_clock.NowMicros() + arrival.afterMicros;
        // A byte cannot overtake an earlier one: if the last is due at 900, one meant for 500 is
        // also due at 900.
        if (!m_rx.empty())
            due = std::max(due, m_rx.back().due);
        for (std::uint8_t value : arrival.bytes)
            m_rx.push_back({due, value});
    }
    return USB_SUCCESS;
}

UsbStatus CScriptedUsb::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    m_clock.Spend(QUERY_COST_MICROS);
    queued = 0;
    queueStatus = 0;
    const bool fails = handle != HANDLE || m_nQueriesToFail > 0;
    if (m_nQueriesToFail > 0)
        --m_nQueriesToFail;
    if (!fails)
        queued = QueuedNow();
    m_calls.push_back({ECall::Query, m_clock.NowMicros(), queued, {}, fails});
    return fails ? USB_ERROR : USB_SUCCESS;
}

UsbStatus CScriptedUsb::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    const bool fails = handle != HANDLE || m_bFailNextRead;
    m_bFailNextRead = false;
    // Failed reads count too; the added failure hits the next query.
    if (m_failQueriesAfterRead.count(++m_nReads) != 0)
        ++m_nQueriesToFail;
    SCall call{ECall::Read, m_clock.NowMicros(), count, {}, fails};
    if (!fails) {
        read = std::min(count, QueuedNow());
        for (std::uint32_t i = 0; i < read; ++i) {
            buffer[i] = m_rx.front().value;
            call.bytes.push_back(m_rx.front().value);
            m_rx.pop_front();
        }
    }
    m_calls.push_back(call);
    return fails ? USB_ERROR : USB_SUCCESS;
}

void CScriptedUsb::WaitForRxQueue(UsbHandle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    // Due times never decrease along the queue.
    std::uint64_t until = m_clock.NowMicros() + std::uint64_t(maxMs) * 1000;
    // With minBytes 3 the wait ends when m_rx[2] is due; if fewer bytes are pending, it lasts the
    // full maxMs.
    if (minBytes > 0 && m_rx.size() >= minBytes)
        until = std::min(until, m_rx[minBytes - 1].due);
    m_clock.SleepUntilMicros(until);
}

} // namespace quarn::test
