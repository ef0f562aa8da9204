// The bus, the handles and the receive queue of the emulated box, the fault
// injection, and the box's application firmware. The page bootloader and the
// ESC behind the box live in EmulatedBootloader.cpp and EmulatedEsc.cpp.

#include "emulator/EmulatedBox.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarn {

namespace {
constexpr std::size_t USB_PACKET_SIZE = 64; // bulk packets of the box's chip
} // namespace

CEmulatedBox::CEmulatedBox(CClock& clock, SEmulatedBoxConfig config)
    : m_clock(clock)
    , m_config(std::move(config))
    , m_flash(FLASH_IMAGE_SIZE, 0xFF)
{
    SEmulatedDevice box;
    box.isBox = true;
    box.busPath = "1-1";
    // The default bus holds the box alone; SetDevices can replace the list later.
    m_devices.push_back(box);
    m_bBootloader = m_config.startInBootloader;
    m_bEscImageComplete = m_config.escImageComplete;
    EscRestart();
    // A box delivered with working firmware carries the validation signature,
    // so its bootloader starts the application.
    if (!m_config.startInBootloader)
        std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(),
                  m_flash.begin() + BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE);
}

// ---- bus ----

bool CEmulatedBox::BoxVisible() const { return m_bPlugged && m_clock.NowMicros() >= m_nAwayUntil; }

// Indexes count only the devices visible now, so they shift while the box is away: with a list of
// other, box, other, index 1 is the box, but the last device once the box has left. Callers hold
// m_mutex, which also keeps the returned pointer valid, as SetDevices replaces the list under it.
const SEmulatedDevice* CEmulatedBox::VisibleDevice(std::uint32_t index) const
{
    const bool boxVisible = BoxVisible();
    for (const SEmulatedDevice& device : m_devices) {
        if (device.isBox && !boxVisible)
            continue;
        if (index == 0)
            return &device;
        --index;
    }
    return nullptr;
}

UsbStatus CEmulatedBox::GetNumDevices(std::uint32_t& count)
{
    std::lock_guard lock(m_mutex);
    const bool boxVisible = BoxVisible();
    // Counts by the same rule as VisibleDevice, so each index below the count finds a device as
    // long as the bus does not change between the calls.
    count = std::uint32_t(std::count_if(m_devices.begin(), m_devices.end(),
                                        [&](const SEmulatedDevice& d) { return !d.isBox || boxVisible; }));
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    std::lock_guard lock(m_mutex);
    const SEmulatedDevice* device = VisibleDevice(index);
    if (device == nullptr || (kind != USB_RETURN_VID && kind != USB_RETURN_PID))
        return USB_ERROR;
    const std::string& text = kind == USB_RETURN_VID ? device->vendorId : device->productId;
    // Longer text is cut to leave room for the terminating zero.
    const std::size_t length = std::min<std::size_t>(text.size(), USB_STRING_BUFFER - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
    return USB_SUCCESS;
}

std::string CEmulatedBox::BusPath(std::uint32_t index)
{
    std::lock_guard lock(m_mutex);
    const SEmulatedDevice* device = VisibleDevice(index);
    return device ? device->busPath : std::string();
}

std::string CEmulatedBox::SerialNumber(std::uint32_t index)
{
    std::lock_guard lock(m_mutex);
    const SEmulatedDevice* device = VisibleDevice(index);
    return device ? device->serial : std::string();
}

SOpenRefusal CEmulatedBox::OpenRefusal()
{
    std::lock_guard lock(m_mutex);
    // As the real backend: a device that left the bus takes its refusal with it.
    for (std::uint32_t index = 0; const SEmulatedDevice* device = VisibleDevice(index); ++index) {
        if (device->busPath == m_refusal.busPath)
            return m_refusal;
    }
    return {};
}

UsbStatus CEmulatedBox::Open(std::uint32_t index, UsbHandle& handle)
{
    std::lock_guard lock(m_mutex);
    const SEmulatedDevice* device = VisibleDevice(index);
    if (device == nullptr)
        return USB_ERROR;
    if (device->failOpen) {
        m_refusal = {device->busPath, device->openRefusal};
        return USB_ERROR;
    }
    if (m_refusal.busPath == device->busPath)
        m_refusal = {};
    handle = m_nNextHandle++;
    if (device->isBox) {
        m_nOpenHandle = handle;
        // The handle is tied to the current generation. The next ResetBox makes it stale even
        // after the box is back on the bus, so the host must open again.
        m_nHandleGeneration = m_nGeneration;
    } else {
        m_otherHandles.push_back(handle);
    }
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::Close(UsbHandle handle)
{
    std::lock_guard lock(m_mutex);
    // Only the number is compared, not the generation, so a handle made stale by a reset can still
    // be closed.
    if (handle == m_nOpenHandle) {
        // The receive queue is the host library's, kept per open handle: what
        // was not read is gone with it.
        m_nOpenHandle = INVALID_HANDLE;
        m_rx.clear();
        return USB_SUCCESS;
    }
    const auto other = std::find(m_otherHandles.begin(), m_otherHandles.end(), handle);
    if (other == m_otherHandles.end())
        return USB_ERROR;
    m_otherHandles.erase(other);
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::SetTimeouts(std::uint32_t readMs, std::uint32_t)
{
    std::lock_guard lock(m_mutex);
    m_nReadTimeoutMs = readMs;
    return USB_SUCCESS;
}

void CEmulatedBox::SetDevices(std::vector<SEmulatedDevice> devices)
{
    // Checked before anything changes: a refused list leaves the bus as it was.
    if (std::count_if(devices.begin(), devices.end(), [](const SEmulatedDevice& d) { return d.isBox; }) != 1)
        throw std::invalid_argument("the emulated bus needs exactly one box");
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void CEmulatedBox::Unplug()
{
    std::lock_guard lock(m_mutex);
    m_bPlugged = false;
    // The reset makes open handles stale and empties the queue. Its zero time away does not bring
    // the box back, as BoxVisible also needs m_bPlugged.
    ResetBox(m_bBootloader, 0);
}

void CEmulatedBox::Plug()
{
    std::lock_guard lock(m_mutex);
    if (m_bPlugged)
        return;
    m_bPlugged = true;
    // Power-on: the bootloader starts the application only over a valid image.
    m_bBootloader = !SignatureValidLocked();
}

bool CEmulatedBox::IsPresent()
{
    std::lock_guard lock(m_mutex);
    return BoxVisible();
}

// ---- handles and the receive queue ----

bool CEmulatedBox::HandleValid(UsbHandle handle) const
{
    return handle != INVALID_HANDLE && handle == m_nOpenHandle && m_nHandleGeneration == m_nGeneration && BoxVisible();
}

bool CEmulatedBox::IsOtherDeviceHandle(UsbHandle handle) const
{
    return std::find(m_otherHandles.begin(), m_otherHandles.end(), handle) != m_otherHandles.end();
}

// The common end of a session for restarts and unplugging; callers hold m_mutex. With awayMs 500
// at clock 2,000,000, the box is visible again from 2,500,000 microseconds. The new generation
// invalidates the open handle and stops BootloaderReceive from parsing the rest of its write.
// Flash keys and page selection are lost, so the host must send them again.
void CEmulatedBox::ResetBox(bool toBootloader, std::uint32_t awayMs)
{
    m_bBootloader = toBootloader;
    m_nAwayUntil = m_clock.NowMicros() + std::uint64_t(awayMs) * 1000;
    ++m_nGeneration;
    m_rx.clear();
    m_flashKeys = {0, 0};
    m_nSelectedPage = 0;
}

// Puts an answer in the receive queue, each byte with the time from which the host can see it.
// Write sets the fault flags read here just before it hands the command over, and callers hold
// m_mutex.
void CEmulatedBox::Reply(std::vector<std::uint8_t> bytes, std::uint64_t delayMicros)
{
    if (bytes.empty())
        return;
    // Used up by the first reply, so later replies of the same write keep their own first byte.
    // This comes before the drop test, so a write with both faults stays silent.
    if (m_bOverrideReply) {
        bytes[0] = m_nReplyOverride;
        m_bOverrideReply = false;
    }
    if (m_bDropReply)
        return;
    // One serial line: a quick answer cannot overtake a slow one before it.
    std::uint64_t due = m_clock.NowMicros() + delayMicros;
    if (!m_rx.empty())
        due = std::max(due, m_rx.back().due);
    // Delays add up along the reply: of 130 bytes, 0 to 63 are due first, 64 to 127 one packet gap
    // later, and 128 and 129 two gaps later. A split adds its delay from byte m_nSplitAt on; a
    // split position past the end has no effect.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % USB_PACKET_SIZE == 0)
            due += m_config.packetGapMicros;
        if (m_bSplitReply && i == m_nSplitAt)
            due += m_nSplitDelayMicros;
        m_rx.push_back({due, bytes[i]});
    }
}

// For due times 100, 100 and 300, the answer at 200 is 2.
std::uint32_t CEmulatedBox::QueuedNow(std::uint64_t now) const
{
    // Due times never decrease along the queue, so the due bytes are a prefix.
    const auto firstLater = std::find_if(m_rx.begin(), m_rx.end(), [&](const SPendingByte& b) { return b.due > now; });
    return std::uint32_t(firstLater - m_rx.begin());
}

UsbStatus CEmulatedBox::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    std::lock_guard lock(m_mutex);
    // Counted from 1 and before any check, so writes that fail also use up a number that faults
    // can aim at.
    const std::uint64_t index = ++m_nWrites;
    // Records what the host asked to send, even where a fault later shortens or refuses the write.
    m_transcript.emplace_back(bytes, bytes + count);

    bool noReply = false, replyByte = false, writeError = false, shortWrite = false;
    bool queryError = false, shortRead = false, unplug = false, corruptCrc = false;
    bool splitReply = false, escPowerLoss = false;
    std::uint8_t replacement = 0;
    std::size_t splitAt = 0;
    std::uint64_t splitDelay = 0;
    // All faults aimed at this write are gathered first, so different kinds can combine; of two of
    // the same kind, the later one's values hold.
    for (const SFault& fault : m_faults) {
        if (fault.atWrite != index)
            continue;
        switch (fault.kind) {
        case EFault::NoReply:
            noReply = true;
            break;
        case EFault::ReplyByte:
            replyByte = true;
            replacement = fault.byte;
            break;
        case EFault::WriteError:
            writeError = true;
            break;
        case EFault::ShortWrite:
            shortWrite = true;
            break;
        case EFault::QueryError:
            queryError = true;
            break;
        case EFault::ShortRead:
            shortRead = true;
            break;
        case EFault::Unplug:
            unplug = true;
            break;
        case EFault::CorruptCrc:
            corruptCrc = true;
            break;
        case EFault::SplitReply:
            splitReply = true;
            splitAt = fault.splitAt;
            splitDelay = fault.delayMicros;
            break;
        case EFault::EscPowerLoss:
            escPowerLoss = true;
            break;
        }
    }
    // The box leaves before the command reaches it: nothing is delivered and written stays 0.
    if (unplug) {
        m_bPlugged = false;
        ResetBox(m_bBootloader, 0);
        return USB_ERROR;
    }
    const bool toBox = HandleValid(handle);
    if (writeError || !(toBox || IsOtherDeviceHandle(handle)))
        return USB_ERROR;

    // A short write still reports success; only written tells of the loss. A three-byte key frame
    // arrives as two bytes, and the bootloader drops it without an answer.
    const std::uint32_t delivered = shortWrite && count > 0 ? count - 1 : count;
    written = delivered;
    // This flag and the short-read flag outlive the write: they wait for the next query or read
    // that uses them up.
    if (queryError)
        m_bFailNextQuery = true;
    if (shortRead)
        m_bShortNextRead = true;
    if (!toBox)
        return USB_SUCCESS; // the other devices on the bus never answer

    m_bDropReply = noReply;
    m_bOverrideReply = replyByte;
    m_nReplyOverride = replacement;
    m_bCorruptNextCrc = corruptCrc;
    m_bSplitReply = splitReply;
    m_nSplitAt = splitAt;
    m_nSplitDelayMicros = splitDelay;
    m_bCutShort = delivered != count;
    // Done before the command is handed over, so the command meets the ESC as the restart left it.
    if (escPowerLoss)
        EscRestart();
    const std::vector<std::uint8_t> data(bytes, bytes + delivered);
    if (m_bBootloader)
        BootloaderReceive(data);
    else
        ApplicationReceive(data);
    // Still set means that no reply took the replacement byte, so the byte is sent as an answer of
    // its own. This must come before the flags are cleared, so that a NoReply fault still silences
    // it.
    if (m_bOverrideReply)
        Reply({m_nReplyOverride}, m_config.replyLatencyMicros);
    // InjectRxBytes also goes through Reply; a flag left set would alter its bytes.
    m_bDropReply = false;
    m_bOverrideReply = false;
    m_bCorruptNextCrc = false;
    m_bSplitReply = false;
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    queued = 0;
    queueStatus = 0;
    std::lock_guard lock(m_mutex);
    // Each query costs bus time, so a busy poll moves the virtual clock on.
    m_clock.Spend(m_config.queryCostMicros);
    if (IsOtherDeviceHandle(handle))
        return USB_SUCCESS;
    if (!HandleValid(handle))
        return USB_ERROR;
    // Tested after the handle, so a query on a stale handle does not use up the fault.
    if (m_bFailNextQuery) {
        m_bFailNextQuery = false;
        return USB_ERROR;
    }
    queued = QueuedNow(m_clock.NowMicros());
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    std::unique_lock lock(m_mutex);
    if (IsOtherDeviceHandle(handle))
        return USB_SUCCESS;
    if (!HandleValid(handle))
        return USB_ERROR;
    std::uint32_t wanted = count;
    if (m_bShortNextRead && wanted > 0) {
        m_bShortNextRead = false;
        --wanted;
    }
    const std::uint64_t now = m_clock.NowMicros();
    if (QueuedNow(now) < wanted) {
        // Bytes not there yet: the read blocks until they come or its
        // timeout passes.
        std::uint64_t until = now + std::uint64_t(m_nReadTimeoutMs) * 1000;
        // With 4 bytes wanted and the fourth due in 3 ms, the read sleeps 3 ms. If fewer are
        // queued it sleeps the whole timeout, even if more bytes arrive meanwhile. Here wanted is
        // at least 1, so the index is valid.
        if (m_rx.size() >= wanted)
            until = std::min(until, m_rx[wanted - 1].due);
        // The lock is released for the sleep so that other threads can reach the box. One of them
        // may unplug it or change the queue, hence the second handle check and the fresh count
        // below.
        lock.unlock();
        m_clock.SleepUntilMicros(until);
        lock.lock();
        if (!HandleValid(handle))
            return USB_ERROR;
    }
    // A timeout is no error: the read succeeds with the bytes that are due, perhaps none.
    const std::uint32_t taken = std::min(wanted, QueuedNow(m_clock.NowMicros()));
    for (std::uint32_t i = 0; i < taken; ++i) {
        buffer[i] = m_rx.front().value;
        m_rx.pop_front();
    }
    read = taken;
    return USB_SUCCESS;
}

void CEmulatedBox::WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs)
{
    std::uint64_t until = 0;
    {
        std::lock_guard lock(m_mutex);
        // Without earlyWake the wait always lasts the full maxMs; UINT64_MAX marks that case for
        // the code below the lock.
        if (!m_config.earlyWake) {
            until = UINT64_MAX;
        } else {
            const std::uint64_t now = m_clock.NowMicros();
            until = now + std::uint64_t(maxMs) * 1000;
            // Every answer is queued when its command is written, so the time
            // at which enough bytes are due is already known.
            if (minBytes == 0)
                until = now;
            else if (HandleValid(handle) && m_rx.size() >= minBytes)
                until = std::min(until, m_rx[minBytes - 1].due);
        }
    }
    // Sleeps without holding m_mutex. Returning promises nothing about the queue, so the caller
    // still has to query it.
    if (until == UINT64_MAX)
        m_clock.Sleep(maxMs);
    else
        m_clock.SleepUntilMicros(until);
}

// ---- test access ----

void CEmulatedBox::InjectFault(const SFault& fault)
{
    // Faults stay in the list, but each write number comes once, so one aimed at a past write
    // never fires. After 5 writes, atWrite 6 hits the next one.
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

void CEmulatedBox::InjectRxBytes(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    // Even with no delay of their own, these bytes wait behind any queued earlier that are due
    // later.
    Reply(bytes, 0);
}

bool CEmulatedBox::NextReplyDue(std::uint64_t& dueMicros)
{
    std::lock_guard lock(m_mutex);
    if (m_rx.empty())
        return false;
    // The time may already have passed, as read bytes alone leave the queue; with an empty queue
    // dueMicros is left untouched.
    dueMicros = m_rx.front().due;
    return true;
}

std::uint64_t CEmulatedBox::WriteCount()
{
    std::lock_guard lock(m_mutex);
    return m_nWrites;
}

std::vector<std::vector<std::uint8_t>> CEmulatedBox::Transcript()
{
    std::lock_guard lock(m_mutex);
    return m_transcript;
}

// ---- the box's application firmware ----

void CEmulatedBox::ApplicationReceive(const std::vector<std::uint8_t>& bytes)
{
    // The ESC side gets the first look, and bytes it takes are not read as box commands. Unlike
    // the bootloader, the application treats a whole write as one command.
    if (bytes.empty() || EscReceive(bytes))
        return;
    // Both lengths must match, so a longer write that merely begins with the jump command does not
    // restart the box.
    if (std::equal(bytes.begin(), bytes.end(), CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end())) {
        // Enters the bootloader whatever the signature says. No reply is queued; the host sees the
        // box leave the bus for restartMs and must open it again.
        ResetBox(true, m_config.restartMs);
        return;
    }
    if (bytes.size() != 1)
        return;
    const bool escApplication = EscApplicationRuns();
    // The ESC's loader also tells its version and protocol: that is how an ESC
    // whose application no longer starts is identified for a repair.
    const bool escTellsInfo = escApplication || (m_config.escAttached && m_escState == EEscState::Loader);
    const std::uint64_t latency = m_config.replyLatencyMicros;
    switch (bytes[0]) {
    case CMD_BOX_VERSION:
        Reply({REPLY_BOX_VERSION, m_config.boxVersion[0], m_config.boxVersion[1], m_config.boxVersion[2]}, latency);
        break;
    case CMD_ESC_PROBE:
        // An ESC in its loader leaves the probe unanswered but does answer CMD_ESC_INFO, which
        // lets the host tell the two states apart.
        if (escApplication)
            Reply({m_config.escProbeReply}, latency);
        break;
    case CMD_BOOTLOADER:
        if (m_config.escAttached) {
            m_escState = EEscState::Loader;
            m_bEscStarted = false; // a new loader session starts with 0x39
            Reply({REPLY_BOOTLOADER}, latency);
        }
        break;
    case CMD_ESC_INFO:
        if (escTellsInfo)
            Reply(m_config.escInfo, latency);
        break;
    default: // CMD_DONE is meant for the bootloader; the application ignores it
        break;
    }
}

} // namespace quarn
