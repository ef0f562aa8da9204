#pragma once
// A bus below the backend with one box on it, at bus path 1-1, whose open
// (or whose interface's claim) libusb answers with a chosen error code.
// The code is read as the real transport reads it, so the backend sees what
// it would see on this system.

#include "ScriptedDevice.h"

#include "link/libusb/LibUsbXpress.h"
#include "link/libusb/OpenResult.h"

#include <memory>
#include <vector>

namespace quarn::test {

struct SRefusals {
    int openCode = 0;  // libusb_open's answer
    int claimCode = 0; // libusb_claim_interface's answer
    bool plugged = true;
};

class CClaimRefusingDevice final : public CScriptedDeviceWith {
public:
    CClaimRefusingDevice(const SRefusals& refusals, std::vector<SBulkWrite>& writes)
        : CScriptedDeviceWith(writes)
        , m_refusals(refusals)
    {
    }
    EUsbResult ClaimInterface(std::uint8_t number) override
    {
        const EUsbResult result = OpenResultOf(m_refusals.claimCode);
        return result == EUsbResult::Ok ? CScriptedDeviceWith::ClaimInterface(number) : result;
    }

private:
    const SRefusals& m_refusals;
};

class CRefusingTransport final : public CUsbTransport {
public:
    explicit CRefusingTransport(const SRefusals& refusals)
        : m_refusals(refusals)
    {
    }
    bool ListDevices(std::vector<SUsbId>& devices) override
    {
        devices.clear();
        if (m_refusals.plugged)
            devices.push_back({BOX_USB_VENDOR, BOX_USB_PRODUCT, "1-1", {}});
        return true;
    }
    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t, EUsbResult& failure) override
    {
        failure = OpenResultOf(m_refusals.openCode);
        if (failure != EUsbResult::Ok)
            return nullptr;
        return std::make_unique<CClaimRefusingDevice>(m_refusals, m_writes);
    }

private:
    const SRefusals& m_refusals;
    std::vector<SBulkWrite> m_writes;
};

// Counts the bus and opens its box; the handle is closed again.
inline UsbStatus CountAndOpen(CUsbXpress& usb)
{
    std::uint32_t count = 0;
    if (usb.GetNumDevices(count) != USB_SUCCESS || count != 1)
        return USB_ERROR;
    UsbHandle handle = INVALID_HANDLE;
    const UsbStatus status = usb.Open(0, handle);
    if (status == USB_SUCCESS)
        usb.Close(handle);
    return status;
}

} // namespace quarn::test
