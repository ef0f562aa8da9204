#pragma once
// A USB bus for the box backend's tests: devices with scripted identities,
// a log of every control-path call in order, bulk-IN transfers served from a
// script (or from a small firmware model answering the host's writes), every
// bulk-OUT transfer recorded with its zero-length-packet flag, and faults
// injected by naming the call that fails. A pending bulk-IN transfer waits
// for its script like a real one waits for the device.

#include "link/libusb/UsbTransport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quarn {

// One bulk-IN transfer as the device completes it.
struct SScriptedIn {
    EUsbResult result = EUsbResult::Ok;
    std::vector<std::uint8_t> bytes;
};

struct SBulkOutRecord {
    std::uint8_t endpoint = 0;
    std::vector<std::uint8_t> bytes;
    bool zeroPacket = false;
    std::uint32_t timeoutMs = 0;
};

// Device-side behaviour behind the endpoints. Called with the bus locked.
class CScriptedFirmware {
public:
    virtual ~CScriptedFirmware() = default;
    virtual void OnControl(std::uint8_t requestType, std::uint8_t request, std::uint16_t value) = 0;
    // What the device sends back for bytes the host wrote.
    virtual std::vector<SScriptedIn> OnBulkOut(const std::vector<std::uint8_t>& bytes) = 0;
};

class CScriptedUsbBus final : public CUsbTransport {
public:
    static constexpr SBulkEndpoints DEFAULT_ENDPOINTS = {0x02, 0x82, 64};

    // A transport for a backend that forwards to this bus, which must
    // outlive it.
    std::unique_ptr<CUsbTransport> Borrow();

    // Returns the device's number on this bus.
    std::size_t AddDevice(SUsbId id, SBulkEndpoints endpoints = DEFAULT_ENDPOINTS);
    // Calls whose log entry equals `step` fail from now on; "list" makes the
    // enumeration itself fail (it is not logged).
    void FailStep(const std::string& step);
    void SetFirmware(std::size_t device, std::shared_ptr<CScriptedFirmware> firmware);

    void DeliverIn(std::size_t device, SScriptedIn transfer);
    // The next bulk-OUT transfer ends with `result` after `sent` bytes.
    void ScriptOutResult(std::size_t device, EUsbResult result, std::uint32_t sent);
    // The device leaves the bus: every call on it fails and a pending
    // bulk-IN transfer ends at once.
    void Unplug(std::size_t device);

    // Waits until the device's bulk-IN script is used up and the host has
    // come back with the next transfer, so every delivered byte has been
    // handed on. False if that does not happen within a generous guard.
    bool WaitReaderIdle(std::size_t device);
    // Whether a bulk-IN transfer of the device is pending right now.
    bool ReaderPending(std::size_t device);

    std::vector<std::string> Log();
    void ClearLog();
    std::vector<SBulkOutRecord> BulkOuts(std::size_t device);
    bool IsOpen(std::size_t device);

    // CUsbTransport
    bool ListDevices(std::vector<SUsbId>& devices) override;
    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t index) override;

private:
    friend class CScriptedUsbDevice;

    struct SDevice {
        SUsbId id;
        SBulkEndpoints endpoints;
        bool gone = false;
        bool open = false;
        int pendingReads = 0;
        std::deque<SScriptedIn> in;
        std::deque<std::pair<EUsbResult, std::uint32_t>> outResults;
        std::vector<SBulkOutRecord> outs;
        std::shared_ptr<CScriptedFirmware> firmware;
    };

    // With the lock held: logs the call and tells whether it is to fail.
    bool LogAndCheckFailLocked(const std::string& entry);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SDevice> m_devices; // grows without moving devices in use
    std::vector<std::size_t> m_snapshot; // bus device of each listed index
    std::set<std::string> m_failing;
    std::vector<std::string> m_log;
};

} // namespace quarn
