#pragma once
// Counts the host's writes to the box, so a failed update can tell whether
// anything reached the device: a refusal sends nothing.

#include "emulator/ForwardingUsb.h"

#include <atomic>
#include <cstdint>

namespace quarn {

class CWriteCounter final : public CForwardingUsb {
public:
    explicit CWriteCounter(CUsbXpress& device)
        : CForwardingUsb(device)
    {
    }

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        ++m_nWrites;
        return CForwardingUsb::Write(handle, bytes, count, written);
    }

    std::uint64_t Writes() const { return m_nWrites.load(); }

private:
    std::atomic<std::uint64_t> m_nWrites{0};
};

} // namespace quarn
