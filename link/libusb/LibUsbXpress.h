#pragma once
// The box's eight USB operations for real boxes on Linux, over libusb-1.0.
// Only devices with the box's identity (10C4:EA61) are counted; device
// indices refer to the latest count, as the link asks for them right after
// counting. Each open box has its own bulk IN transfer and receive queue,
// served on the thread that calls (see BoxConnection.h);
// handles are never reused, so a stale handle fails instead of reaching
// another box. A box that vanished fails every later call on its handle.

#include "link/UsbXpress.h"
#include "link/libusb/UsbTransport.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

class CUsbBoxConnection;

constexpr std::uint16_t BOX_USB_VENDOR = 0x10C4;
constexpr std::uint16_t BOX_USB_PRODUCT = 0xEA61;

class CLibUsbXpress final : public CUsbXpress {
public:
    // Talks to the machine's USB bus through libusb.
    CLibUsbXpress();
    explicit CLibUsbXpress(std::unique_ptr<CUsbTransport> transport);
    ~CLibUsbXpress() override;
    CLibUsbXpress(const CLibUsbXpress&) = delete;
    CLibUsbXpress& operator=(const CLibUsbXpress&) = delete;

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    // Both apply to every open box. A write waits up to the write timeout; a
    // read of more than is queued waits up to the read timeout for the rest.
    UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;
    SOpenRefusal OpenRefusal() override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;

private:
    struct SBoxEntry {
        std::size_t transportIndex;
        SUsbId id;
    };

    std::shared_ptr<CUsbBoxConnection> Find(UsbHandle handle);

    std::unique_ptr<CUsbTransport> m_pTransport;
    std::mutex m_mutex;             // guards the two tables below
    std::vector<SBoxEntry> m_boxes; // boxes of the latest count, by device index
    std::map<UsbHandle, std::shared_ptr<CUsbBoxConnection>> m_open;
    std::map<UsbHandle, SUsbId> m_openAt; // where each open box sits
    UsbHandle m_nNextHandle = 1;
    SOpenRefusal m_refusal; // the box that Open could not open most recently
    std::atomic<std::uint32_t> m_nReadTimeoutMs{1000};
    std::atomic<std::uint32_t> m_nWriteTimeoutMs{1000};
};

} // namespace quarn
