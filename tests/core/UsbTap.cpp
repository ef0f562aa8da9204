/*
 * Passes each USB call on to the emulated box and runs a test's hook before or after it. Polls and
 * pauses are counted from the latest write, which sets both back to zero. An empty hook is
 * skipped.
 */
#include "UsbTap.h"

namespace quarn::test {

UsbStatus CUsbTap::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    if (m_beforeWrite)
        m_beforeWrite();
    const UsbStatus status = m_box.Write(handle, bytes, count, written);
    // Reset before m_afterWrite runs, so that hook already sees the counts of the new wait.
    m_nPollsSinceWrite = 0;
    m_nPausesSinceWrite = 0;
    if (m_afterWrite)
        m_afterWrite(m_box.WriteCount());
    return status;
}

UsbStatus CUsbTap::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    // Counted before the hook, so the first poll after a write is number 1.
    ++m_nPollsSinceWrite;
    if (m_beforePoll)
        m_beforePoll(m_nPollsSinceWrite);
    return m_box.CheckRxQueue(handle, queued, queueStatus);
}

UsbStatus CUsbTap::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    const UsbStatus status = m_box.Read(handle, buffer, count, read);
    if (read > 0 && m_afterRead)
        m_afterRead();
    return status;
}

void CUsbTap::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    ++m_nPausesSinceWrite;
    m_box.WaitForRxQueue(handle, minBytes, maxMs);
}

} // namespace quarn::test
