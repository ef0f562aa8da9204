#pragma once
// The USB bus as quarn-flash sees it with --device: only the devices that
// sit at the chosen bus path or carry the chosen serial number are counted,
// so the session's search for the box finds that one and no other.

#include "link/ForwardingUsb.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

class CChosenDevice final : public CForwardingUsb {
public:
    // A bus path ("1-1.4") or a serial number.
    CChosenDevice(CUsbXpress& device, std::string pathOrSerial);
    // Device `index` of the bus underneath only.
    CChosenDevice(CUsbXpress& device, std::uint32_t index);

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;

private:
    bool Underneath(std::uint32_t index, std::uint32_t& own);

    CUsbXpress& m_device;
    std::function<bool(std::uint32_t)> m_chosen;
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_indices; // of the latest count, on the bus underneath
};

} // namespace quarn
