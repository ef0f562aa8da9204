#pragma once
// The USB bus as quarn-flash sees it with --device: only the devices that
// sit at the chosen bus path or carry the chosen serial number are counted,
// so the session's search for the box finds that one and no other. What the
// name is, is settled at the first count that finds it, and held for the
// run: a bus path names one device and wins over a serial number of that
// name on another; a name found first as a serial number stays one.

#include "link/ForwardingUsb.h"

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
    enum class EName { Undecided, BusPath, Serial, Index };

    bool Underneath(std::uint32_t index, std::uint32_t& own);
    bool Chosen(std::uint32_t index, EName as);

    CUsbXpress& m_device;
    const std::string m_strName;
    const std::uint32_t m_nIndex = 0;
    EName m_eName; // under m_mutex
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_indices; // of the latest count, on the bus underneath
};

} // namespace quarn
