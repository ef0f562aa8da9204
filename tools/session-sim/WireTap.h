#pragma once
// Reports each host write before passing it on to the device.

#include "link/ForwardingUsb.h"

#include <functional>
#include <utility>

namespace quarn {

class CWireTap final : public CForwardingUsb {
public:
    using Listener = std::function<void(const std::uint8_t*, std::uint32_t)>;
    CWireTap(CUsbXpress& device, Listener listener)
        : CForwardingUsb(device)
        , m_listener(std::move(listener))
    {
    }

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        m_listener(bytes, count);
        return CForwardingUsb::Write(handle, bytes, count, written);
    }

private:
    Listener m_listener;
};

} // namespace quarn
