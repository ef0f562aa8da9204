#pragma once
// -v: every step at the USB seam told on its own line, for a person who
// wonders what the program is doing with the box: the devices seen, each
// open and its result, each command sent and each reply received, in hex.
// The polls of the receive queue stay silent: hundreds a second say nothing.

#include "link/ForwardingUsb.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace quarn {

class CVerboseUsb final : public CForwardingUsb {
public:
    CVerboseUsb(CUsbXpress& device, std::ostream& out)
        : CForwardingUsb(device)
        , m_out(out)
    {
    }

    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;

private:
    void Line(const std::string& text);

    std::ostream& m_out;
    std::uint32_t m_nShownCount = UINT32_MAX; // the device count last told
    std::string m_strVendor;                  // the vendor ID of the device being asked
};

} // namespace quarn
