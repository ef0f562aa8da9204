// The emulated box as the USB bus shows it: the devices of its identity and
// their enumeration, the handles, plugging and unplugging, the restarts that
// make old handles die, and the receive queue with the timing of the chip's
// packets. The device models behind it (EmulatedBox.cpp, EmulatedBootloader.cpp,
// EmulatedEsc.cpp) answer through Reply.

#include "emulator/EmulatedBox.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarn {

namespace {
constexpr std::size_t USB_PACKET_SIZE = 64; // bulk packets of the box's chip
} // namespace

// ---- bus ----

bool CEmulatedBox::BoxVisible() const { return m_bPlugged && m_clock.NowMicros() >= m_nAwayUntil; }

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
        m_nHandleGeneration = m_nGeneration;
    } else {
        m_otherHandles.push_back(handle);
    }
    return USB_SUCCESS;
}

UsbStatus CEmulatedBox::Close(UsbHandle handle)
{
    std::lock_guard lock(m_mutex);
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
    if (std::count_if(devices.begin(), devices.end(), [](const SEmulatedDevice& d) { return d.isBox; }) != 1)
        throw std::invalid_argument("the emulated bus needs exactly one box");
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void CEmulatedBox::Unplug()
{
    std::lock_guard lock(m_mutex);
    m_bPlugged = false;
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

void CEmulatedBox::ResetBox(bool toBootloader, std::uint32_t awayMs)
{
    m_bBootloader = toBootloader;
    m_nAwayUntil = m_clock.NowMicros() + std::uint64_t(awayMs) * 1000;
    ++m_nGeneration;
    m_rx.clear();
    m_flashKeys = {0, 0};
    m_nSelectedPage = 0;
}

void CEmulatedBox::Reply(std::vector<std::uint8_t> bytes, std::uint64_t delayMicros)
{
    if (bytes.empty())
        return;
    if (m_writeFaults.replyByte) {
        bytes[0] = *m_writeFaults.replyByte;
        m_writeFaults.replyByte.reset();
    }
    if (m_writeFaults.noReply)
        return;
    // One serial line: a quick answer cannot overtake a slow one before it.
    std::uint64_t due = m_clock.NowMicros() + delayMicros;
    if (!m_rx.empty())
        due = std::max(due, m_rx.back().due);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % USB_PACKET_SIZE == 0)
            due += m_config.packetGapMicros;
        if (m_writeFaults.split && i == m_writeFaults.split->splitAt)
            due += m_writeFaults.split->delayMicros;
        m_rx.push_back({due, bytes[i]});
    }
}

std::uint32_t CEmulatedBox::QueuedNow(std::uint64_t now) const
{
    // Due times never decrease along the queue, so the due bytes are a prefix.
    const auto firstLater = std::find_if(m_rx.begin(), m_rx.end(), [&](const SPendingByte& b) { return b.due > now; });
    return std::uint32_t(firstLater - m_rx.begin());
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
        if (m_rx.size() >= wanted)
            until = std::min(until, m_rx[wanted - 1].due);
        lock.unlock();
        m_clock.SleepUntilMicros(until);
        lock.lock();
        if (!HandleValid(handle))
            return USB_ERROR;
    }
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
    if (until == UINT64_MAX)
        m_clock.Sleep(maxMs);
    else
        m_clock.SleepUntilMicros(until);
}

} // namespace quarn
