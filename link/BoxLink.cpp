/*
 * Finds and opens the box through the USB library, then sends commands and takes answers through
 * the one handle in m_hDevice. OpenBoxAt must succeed first; with the handle invalid, writes,
 * queries and reads fail and waits only sleep. Waited replies go through AwaitQueue, which polls
 * until enough bytes are queued, and then ReadReply, which fills m_rxBuf. JumpToBootloader joins
 * both halves: it closes the box, reopens it on the same bus path and asks it to identify itself.
 */
#include "link/BoxLink.h"

#include "link/Protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace quarn {

namespace {

// The link's waits: see doc/protocol.md, "The link", "Waits" and "Box
// bootloader entry".
constexpr std::uint32_t LINK_TIMEOUT_MS = 100;
constexpr std::uint32_t IDENTIFY_LIMIT_MS = 100;
constexpr std::uint32_t HANDSHAKE_ATTEMPTS = 6;
constexpr std::uint32_t HANDSHAKE_TRIES = 8;

// The library's ID text, upper-cased, compared whole with `expected`.
bool IdTextIs(const char* buffer, const char* expected)
{
    std::string text(buffer, strnlen(buffer, USB_STRING_BUFFER));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text == expected;
}

} // namespace

bool HasBoxIdentity(CUsbXpress& usb, std::uint32_t index)
{
    char vendor[USB_STRING_BUFFER] = {};
    if (usb.GetProductString(index, vendor, USB_RETURN_VID) != USB_SUCCESS)
        return false;
    vendor[USB_STRING_BUFFER - 1] = 0;
    if (!IdTextIs(vendor, BOX_VENDOR_ID))
        return false;
    char product[USB_STRING_BUFFER] = {};
    if (usb.GetProductString(index, product, USB_RETURN_PID) != USB_SUCCESS)
        return false;
    product[USB_STRING_BUFFER - 1] = 0;
    return IdTextIs(product, BOX_PRODUCT_ID);
}

bool CBoxLink::OpenBox() { return OpenBoxAt(m_strKeptPath); }

void CBoxLink::PassOver()
{
    // A device that has sent bytes is not passed over, and an empty path is not stored, since it
    // would match each device whose path is empty.
    if (!m_strBusPath.empty() && !m_answered.count(m_strBusPath))
        m_passedOver.insert(m_strBusPath);
}

// An empty busPath takes the first device with the box's identity that opens; otherwise only the
// device on that path counts. A device that fails to open is skipped and the search goes on.
bool CBoxLink::OpenBoxAt(const std::string& busPath)
{
    m_nNumDevices = 0;
    if (m_usb.GetNumDevices(m_nNumDevices) != USB_SUCCESS)
        return false;
    std::vector<std::string> paths(m_nNumDevices);
    for (std::uint32_t index = 0; index < m_nNumDevices; ++index)
        paths[index] = m_usb.BusPath(index);
    // A device given up on counts again once it has left the bus.
    std::erase_if(m_passedOver,
                  [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) == paths.end(); });
    for (std::uint32_t index = 0; index < m_nNumDevices; ++index) {
        if (m_passedOver.count(paths[index]) || (!busPath.empty() && paths[index] != busPath))
            continue;
        if (!HasBoxIdentity(m_usb, index))
            continue;
        UsbHandle handle = INVALID_HANDLE;
        if (m_usb.Open(index, handle) != USB_SUCCESS)
            continue;
        m_hDevice = handle;
        m_strBusPath = paths[index];
        m_usb.SetTimeouts(LINK_TIMEOUT_MS, LINK_TIMEOUT_MS);
        return true;
    }
    return false;
}

bool CBoxLink::IsOnBus()
{
    std::uint32_t count = 0;
    // A failed count says nothing about the box, so it is not reported as gone.
    if (m_usb.GetNumDevices(count) != USB_SUCCESS)
        return true;
    for (std::uint32_t index = 0; index < count; ++index)
        if ((m_strBusPath.empty() || m_usb.BusPath(index) == m_strBusPath) && HasBoxIdentity(m_usb, index))
            return true;
    return false;
}

void CBoxLink::CloseBox()
{
    // The exchange lets only one caller have the handle, so repeated or overlapping calls close it
    // once.
    const UsbHandle handle = m_hDevice.exchange(INVALID_HANDLE);
    if (handle != INVALID_HANDLE)
        m_usb.Close(handle);
}

bool CBoxLink::WriteAll(const std::uint8_t* bytes, std::uint32_t count)
{
    const UsbHandle handle = m_hDevice.load();
    if (handle == INVALID_HANDLE)
        return false;
    std::uint32_t written = 0;
    return m_usb.Write(handle, bytes, count, written) == USB_SUCCESS && written == count;
}

bool CBoxLink::QueryRxQueue(std::uint32_t& queued)
{
    queued = 0;
    const UsbHandle handle = m_hDevice.load();
    std::uint32_t queueStatus = 0;
    return handle != INVALID_HANDLE && m_usb.CheckRxQueue(handle, queued, queueStatus) == USB_SUCCESS;
}

bool CBoxLink::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    const UsbHandle handle = m_hDevice.load();
    if (handle == INVALID_HANDLE || m_usb.Read(handle, buffer, count, read) != USB_SUCCESS)
        return false;
    // Only bytes that arrived mark the path as answered, which shields it from PassOver.
    if (read > 0)
        m_answered.insert(m_strBusPath);
    return true;
}

void CBoxLink::WaitForRxQueue(std::uint32_t minBytes, std::uint32_t maxMs)
{
    const UsbHandle handle = m_hDevice.load();
    if (handle != INVALID_HANDLE)
        m_usb.WaitForRxQueue(handle, minBytes, maxMs);
    else
        m_clock.Sleep(maxMs);
}

// Polls the queue in one of three ways: nPolls with single pauses, nPolls with the pauses joined
// into longer waits, or, when nPolls is zero, nMillis on the clock. The query comes before the
// limit check, so even a zero time limit gets one look. A failed query ends the wait at once only
// if bEndOnQueryFailure is set.
SQueueWait CBoxLink::AwaitQueue(std::uint32_t minBytes, SWaitLimit limit)
{
    SQueueWait wait;
    const std::uint32_t start = m_clock.GetTickCount();
    std::uint32_t queries = 0;
    std::uint32_t paused = 0; // joined pauses, in polls of 1 ms
    for (;;) {
        wait.nPolls = std::max(++queries, paused);
        std::uint32_t queued = 0;
        if (QueryRxQueue(queued)) {
            wait.nQueued = queued;
            if (queued >= minBytes) {
                wait.bEnough = true;
                return wait;
            }
        } else {
            wait.bQueryFailed = true;
            if (limit.bEndOnQueryFailure)
                return wait;
        }
        if (limit.nPolls > 0 && limit.bJoinPauses) {
            // The query after the last joined pause is the last one.
            if (paused >= limit.nPolls)
                return wait;
            const std::uint32_t left = limit.nPolls - paused;
            const std::uint32_t before = m_clock.GetTickCount();
            WaitForRxQueue(minBytes, left * POLL_PAUSE_MS);
            // An early wake is charged by the ticks it took: with 8 polls and a wake after 3, 5
            // are left. The lower bound of 1 keeps the count moving when the pause ends within the
            // same tick, and left is at least 1 here, as clamp needs. The unsigned difference
            // holds across a wrap of the counter.
            paused += std::clamp(m_clock.GetTickCount() - before, 1u, left);
            wait.nPolls = std::max(queries, paused);
            // Like the pause that follows the last of the polls.
            if (queries >= limit.nPolls)
                return wait;
            continue;
        }
        if (limit.nPolls > 0) {
            // Counted in polls, not in time: the pause ends early once the
            // bytes are there, and follows every poll, the last one too.
            WaitForRxQueue(minBytes, POLL_PAUSE_MS);
            if (wait.nPolls >= limit.nPolls)
                return wait;
            continue;
        }
        const std::uint32_t elapsed = TicksSince(m_clock, start);
        if (elapsed >= limit.nMillis)
            return wait;
        // The last poll comes at the limit.
        WaitForRxQueue(minBytes, limit.nMillis - elapsed);
    }
}

bool CBoxLink::ReadReply(std::uint32_t queued, std::uint32_t& read)
{
    // A device that queues more than the buffer holds leaves the rest in the
    // queue rather than overrunning the buffer.
    const std::uint32_t wanted = std::min(queued, RX_BUFFER_SIZE);
    return Read(m_rxBuf, wanted, read) && read == wanted;
}

// One look without waiting. ReadFailed means the bytes were there but the read failed or came up
// short, while NotEnough also covers a failed query.
EReplyPoll CBoxLink::PollReply(std::uint32_t minBytes, std::uint32_t& read)
{
    read = 0;
    std::uint32_t queued = 0;
    if (!QueryRxQueue(queued) || queued < minBytes)
        return EReplyPoll::NotEnough;
    return ReadReply(queued, read) ? EReplyPoll::Read : EReplyPoll::ReadFailed;
}

bool CBoxLink::WaitReply(std::uint32_t minBytes, std::uint32_t tries)
{
    return TakeReply(minBytes, SWaitLimit::Polls(tries));
}

bool CBoxLink::WaitProbeReply(std::uint32_t minBytes, std::uint32_t tries)
{
    return TakeReply(minBytes, SWaitLimit::PollsInOneWait(tries));
}

bool CBoxLink::TakeReply(std::uint32_t minBytes, SWaitLimit limit)
{
    // AwaitQueue takes zero polls to mean a timed wait, so a call with no tries must end here.
    if (!IsOpen() || limit.nPolls == 0)
        return false;
    const SQueueWait wait = AwaitQueue(minBytes, limit);
    std::uint32_t read = 0;
    // A failed read ends the wait: no further tries.
    return wait.bEnough && ReadReply(wait.nQueued, read);
}

bool CBoxLink::HandshakeEsc()
{
    // Each attempt sends the command again and waits up to 8 polls for a byte, so a silent ESC
    // costs 6 writes and at most 48 polls of waiting. m_rxBuf is looked at only after a fresh read
    // has filled it.
    for (std::uint32_t attempt = 0; attempt < HANDSHAKE_ATTEMPTS; ++attempt) {
        // A failed write ends only this attempt.
        if (WriteByte(CMD_BOOTLOADER) && WaitProbeReply(1, HANDSHAKE_TRIES) && m_rxBuf[0] == REPLY_BOOTLOADER)
            return true;
    }
    return false;
}

bool CBoxLink::JumpToBootloader()
{
    // Records only that the whole command went out; the box may still fail to come back.
    m_bJumpTaken = WriteAll(CMD_BOX_JUMP.data(), std::uint32_t(CMD_BOX_JUMP.size()));
    if (!m_bJumpTaken)
        return false;
    // The bootloader comes back in the same socket: with two boxes attached,
    // the other one is not the box that was sent there.
    const std::string busPath = m_strBusPath;
    for (std::uint32_t attempt = 0; attempt < RESTART_ATTEMPTS; ++attempt) {
        // Releases the handle of a try that opened the box but did not identify it. After the last
        // such try the link stays open.
        CloseBox();
        m_clock.Sleep(RESTART_PAUSE_MS);
        if (OpenBoxAt(busPath) && IdentifyBootloader()) {
            m_bLeftInBootloader = true;
            return true;
        }
    }
    return false;
}

void CBoxLink::SendDone()
{
    WriteByte(CMD_DONE);
    m_bLeftInBootloader = false;
}

bool CBoxLink::IdentifyBootloader()
{
    const UsbHandle handle = m_hDevice.load();
    if (handle == INVALID_HANDLE)
        return false;
    std::uint32_t written = 0;
    const std::uint8_t command = CMD_IDENTIFY;
    if (m_usb.Write(handle, &command, 1, written) != USB_SUCCESS)
        return false;

    const SQueueWait wait = AwaitQueue(IDENTIFY_REPLY_SIZE, SWaitLimit::MillisUntilQueryFails(IDENTIFY_LIMIT_MS));
    if (!wait.bEnough)
        return false;

    // Its own area: m_rxBuf keeps the latest reply of the application.
    std::uint8_t answer[IDENTIFY_REPLY_SIZE] = {};
    std::uint32_t read = 0;
    if (!Read(answer, IDENTIFY_REPLY_SIZE, read) || read != IDENTIFY_REPLY_SIZE)
        return false;
    if (answer[0] != BOOTLOADER_ID0 || answer[1] != BOOTLOADER_ID1)
        return false;
    // Set only on a match. A failed call leaves the earlier value, so a caller must go by the
    // result or clear the field first.
    m_bootInfo.signaturePage = BOOTLOADER_SIGNATURE_PAGE;
    return true;
}

} // namespace quarn
