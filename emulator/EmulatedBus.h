#pragma once
// Several emulated boxes on one bus, behind the interface of one USB library:
// the devices of each box in turn, in the order given. Device indices refer
// to the latest count, as on a real bus; each handle belongs to the box that
// opened it.

#include "link/UsbXpress.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace quarn {

class CEmulatedBus final : public CUsbXpress {
public:
    // The boxes must outlive the bus.
    explicit CEmulatedBus(std::vector<CUsbXpress*> boxes)
        : m_boxes(std::move(boxes))
    {
    }

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;

private:
    using SPlace = std::pair<CUsbXpress*, std::uint32_t>; // a box, and an index or handle of its own
    bool Device(std::uint32_t index, SPlace& place);
    bool Handle(UsbHandle handle, std::pair<CUsbXpress*, UsbHandle>& place);

    std::vector<CUsbXpress*> m_boxes;
    std::mutex m_mutex;
    std::vector<SPlace> m_devices; // of the latest count
    std::map<UsbHandle, std::pair<CUsbXpress*, UsbHandle>> m_handles;
    UsbHandle m_nNextHandle = 1;
};

} // namespace quarn
