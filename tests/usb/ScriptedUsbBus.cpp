/*
 * Simulates a USB bus in memory, so that a backend with its own reader thread can be driven
 * without hardware. The backend lists the devices, opens one by its position in that list and then
 * calls the device object, which works directly on the bus's record of that device. Tests fill the
 * scripts from the other side and read back the log, the recorded writes and the open flags. One
 * mutex guards this shared state, and one condition variable wakes both waiting bulk-IN transfers
 * and tests waiting for the reader. The bus must outlive its device objects and borrowed
 * transports, which hold plain references to it.
 */
#include "ScriptedUsbBus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quarn {

namespace {

// Only a guard against a hung test; no result depends on it.
constexpr auto HANG_GUARD = std::chrono::seconds(10);

// The digits are a minimum width filled with zeros: 2 becomes "02" with two digits and "0002" with
// four.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

} // namespace

class CScriptedUsbDevice final : public CUsbDevice {
public:
    CScriptedUsbDevice(CScriptedUsbBus& bus, std::size_t device) : m_bus(bus), m_nDevice(device) {}

    // Destroying the object is what closes the device. The open mark is a flag, not a count, so it
    // is cleared even if a second object for the same device still exists.
    ~CScriptedUsbDevice() override
    {
        std::lock_guard<std::mutex> lock(m_bus.m_mutex);
        m_bus.m_log.push_back("close");
        m_bus.m_devices[m_nDevice].open = false;
    }

    // These strings are both the log entry and the name FailStep matches. Interface numbers are
    // decimal and endpoints two hex digits, as in "release 0" and "clear-halt 82".
    EUsbResult ClaimInterface(std::uint8_t number) override { return Simple("claim " + std::to_string(number)); }
    EUsbResult ReleaseInterface(std::uint8_t number) override { return Simple("release " + std::to_string(number)); }
    EUsbResult ClearHalt(std::uint8_t endpoint) override { return Simple("clear-halt " + Hex(endpoint, 2)); }

    EUsbResult FindBulkEndpoints(std::uint8_t number, SBulkEndpoints& endpoints) override
    {
        // Simple takes the mutex itself, and std::mutex is not recursive, so the lock below may be
        // taken only after it has returned. On failure the caller's endpoints stay untouched.
        const EUsbResult result = Simple("endpoints " + std::to_string(number));
        if (result == EUsbResult::Ok) {
            std::lock_guard<std::mutex> lock(m_bus.m_mutex);
            endpoints = m_bus.m_devices[m_nDevice].endpoints;
        }
        return result;
    }

    EUsbResult ControlOut(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint32_t) override
    {
        // Does not go through Simple, because the firmware has to run under the same lock as the
        // logging and the checks.
        std::lock_guard<std::mutex> lock(m_bus.m_mutex);
        SDeviceRef device = Device();
        const bool fail = m_bus.LogAndCheckFailLocked("control " + Hex(requestType, 2) + " " + Hex(request, 2) + " "
                                                      + Hex(value, 4) + " " + Hex(index, 4));
        if (device.gone)
            return EUsbResult::Gone;
        if (fail)
            return EUsbResult::Failed;
        // The firmware sees just the requests that succeed. It runs with the mutex held, so
        // calling a locking method of the bus from there would deadlock.
        if (device.firmware)
            device.firmware->OnControl(requestType, request, value);
        return EUsbResult::Ok;
    }

    EUsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket,
                       std::uint32_t timeoutMs, std::uint32_t& sent) override
    {
        std::lock_guard<std::mutex> lock(m_bus.m_mutex);
        SDeviceRef device = Device();
        std::vector<std::uint8_t> data(bytes, bytes + count);
        // Recorded before any result is decided, so failed attempts and writes to a gone device
        // count too. Tests use this to tell whether the backend tried at all.
        device.outs.push_back({endpoint, data, zeroPacket, timeoutMs});
        sent = 0;
        if (device.gone)
            return EUsbResult::Gone;
        EUsbResult result = EUsbResult::Ok;
        sent = count;
        // Each scripted result serves one write, in the order scripted; after that writes succeed
        // in full again. The count is capped at the size of the write: 10 scripted for 20 bytes
        // gives 10, and 100 would give 20.
        if (!device.outResults.empty()) {
            result = device.outResults.front().first;
            sent = std::min(count, device.outResults.front().second);
            device.outResults.pop_front();
        }
        // A scripted Gone lasts: the device is unplugged for the calls that follow too.
        if (result == EUsbResult::Gone)
            device.gone = true;
        // The replies line up behind transfers already waiting, and the notification below wakes a
        // bulk-IN that is waiting for them.
        if (result == EUsbResult::Ok && device.firmware) {
            for (SScriptedIn& reply : device.firmware->OnBulkOut(data))
                device.in.push_back(std::move(reply));
        }
        m_bus.m_changed.notify_all();
        return result;
    }

    EUsbResult BulkIn(std::uint8_t, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t timeoutMs,
                      std::uint32_t& received) override
    {
        std::unique_lock<std::mutex> lock(m_bus.m_mutex);
        SDeviceRef device = Device();
        received = 0;
        // Counted and announced before the wait, because WaitReaderIdle depends on seeing that the
        // host has come back for more.
        ++device.pendingReads;
        m_bus.m_changed.notify_all();
        // Gives up the mutex while waiting, so tests can deliver or unplug meanwhile. If data is
        // already there or the device is gone, it does not wait at all.
        m_bus.m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return device.gone || !device.in.empty(); });
        --device.pendingReads;
        // Transfers still queued are served even after an unplug; Gone is reported once the script
        // is empty.
        if (device.in.empty())
            return device.gone ? EUsbResult::Gone : EUsbResult::Timeout;
        SScriptedIn& next = device.in.front();
        received = std::uint32_t(std::min<std::size_t>(capacity, next.bytes.size()));
        std::copy_n(next.bytes.begin(), received, buffer);
        // A transfer longer than the host's buffer completes in parts.
        if (received < next.bytes.size()) {
            // The rest stays at the front, so WaitReaderIdle does not yet take the script as used
            // up. With a 512-byte buffer, 700 bytes give 512 with Ok, then 188 with the scripted
            // result.
            next.bytes.erase(next.bytes.begin(), next.bytes.begin() + received);
            return EUsbResult::Ok;
        }
        // Copied out first, because pop_front destroys the element that next refers to.
        const EUsbResult result = next.result;
        device.in.pop_front();
        if (result == EUsbResult::Gone)
            device.gone = true;
        m_bus.m_changed.notify_all();
        return result;
    }

private:
    using SDeviceRef = CScriptedUsbBus::SDevice&;

    // Call with the mutex held. The reference survives later AddDevice calls, since a deque does
    // not move its elements when it grows at the end.
    SDeviceRef Device() { return m_bus.m_devices[m_nDevice]; }

    EUsbResult Simple(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_bus.m_mutex);
        // Logged before the gone check, so calls on an unplugged device still appear in the log.
        // Gone then outranks an injected failure.
        const bool fail = m_bus.LogAndCheckFailLocked(entry);
        if (Device().gone)
            return EUsbResult::Gone;
        return fail ? EUsbResult::Failed : EUsbResult::Ok;
    }

    CScriptedUsbBus& m_bus;
    std::size_t m_nDevice;
};

namespace {

// Lends the bus to a backend that wants to own its transport, so the test
// can still read the bus after the backend is gone.
class CBorrowedBus final : public CUsbTransport {
public:
    explicit CBorrowedBus(CScriptedUsbBus& bus) : m_bus(bus) {}
    bool ListDevices(std::vector<SUsbId>& devices) override { return m_bus.ListDevices(devices); }
    // The device object refers to the bus itself, not to this forwarder.
    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t index) override { return m_bus.OpenDevice(index); }

private:
    CScriptedUsbBus& m_bus;
};

} // namespace

std::unique_ptr<CUsbTransport> CScriptedUsbBus::Borrow() { return std::make_unique<CBorrowedBus>(*this); }

std::size_t CScriptedUsbBus::AddDevice(SUsbId id, SBulkEndpoints endpoints)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.emplace_back();
    m_devices.back().id = id;
    m_devices.back().endpoints = endpoints;
    // Devices are not removed from the deque, even when unplugged, so this number stays valid as
    // long as the bus.
    return m_devices.size() - 1;
}

void CScriptedUsbBus::FailStep(const std::string& step)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry stays in force for the life of the bus. Apart from "open", the entries carry no
    // device number, so "claim 0" fails on every device.
    m_failing.insert(step);
}

void CScriptedUsbBus::SetFirmware(std::size_t device, std::shared_ptr<CScriptedFirmware> firmware)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[device].firmware = std::move(firmware);
}

void CScriptedUsbBus::DeliverIn(std::size_t device, SScriptedIn transfer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices[device].in.push_back(std::move(transfer));
    }
    m_changed.notify_all();
}

void CScriptedUsbBus::ScriptOutResult(std::size_t device, EUsbResult result, std::uint32_t sent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody waits for these results, so unlike DeliverIn this needs no notification.
    m_devices[device].outResults.emplace_back(result, sent);
}

void CScriptedUsbBus::Unplug(std::size_t device)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Leaves the open flag alone; that is cleared when the backend destroys its device object.
        m_devices[device].gone = true;
    }
    m_changed.notify_all();
}

bool CScriptedUsbBus::WaitReaderIdle(std::size_t device)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, HANG_GUARD, [&] {
        const SDevice& d = m_devices[device];
        // Both conditions are needed. The script is also empty while the reader is still handling
        // the last transfer, and a read still counts as pending just after a delivery, until its
        // thread wakes.
        return d.in.empty() && d.pendingReads > 0;
    });
}

bool CScriptedUsbBus::ReaderPending(std::size_t device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices[device].pendingReads > 0;
}

std::vector<std::string> CScriptedUsbBus::Log()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // logging.
    return m_log;
}

void CScriptedUsbBus::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

std::vector<SBulkOutRecord> CScriptedUsbBus::BulkOuts(std::size_t device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices[device].outs;
}

bool CScriptedUsbBus::IsOpen(std::size_t device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices[device].open;
}

// The caller must hold the mutex. The match is on the whole entry, and a failing call is logged
// like any other.
bool CScriptedUsbBus::LogAndCheckFailLocked(const std::string& entry)
{
    m_log.push_back(entry);
    return m_failing.count(entry) != 0;
}

bool CScriptedUsbBus::ListDevices(std::vector<SUsbId>& devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    devices.clear();
    // Cleared before the failure check, so after a failed listing no index can be opened.
    m_snapshot.clear();
    if (m_failing.count("list") != 0)
        return false;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].gone)
            continue;
        // List positions and bus numbers drift apart once a device is gone: with device 0
        // unplugged, index 0 means device 1.
        m_snapshot.push_back(i);
        devices.push_back(m_devices[i].id);
    }
    return true;
}

std::unique_ptr<CUsbDevice> CScriptedUsbBus::OpenDevice(std::size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Also the result before any listing, when the snapshot is empty. Such an attempt is not
    // logged.
    if (index >= m_snapshot.size())
        return nullptr;
    const std::size_t device = m_snapshot[index];
    // The entry carries the bus number, not the list index. Logging comes first in the condition,
    // so an attempt on a gone device is recorded as well.
    if (LogAndCheckFailLocked("open " + std::to_string(device)) || m_devices[device].gone)
        return nullptr;
    m_devices[device].open = true;
    return std::make_unique<CScriptedUsbDevice>(*this, device);
}

} // namespace quarn
